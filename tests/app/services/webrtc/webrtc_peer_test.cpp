/*
 * Tests WebRtcPeer in three groups: its static fingerprint and security-code helpers, calls made
 * before initialize() or with bad input, and pairs of peers joined over loopback by PeerPair. The
 * pair tests check channel options, intact and ordered text and binary delivery, the message size
 * limit, send-queue backpressure, unknown channel labels, an ICE restart under load, and dispose
 * during setup or traffic. Inbox records what one channel delivers. chunk() makes payloads that
 * can be checked one by one. sendBulk() runs a sender coroutine that reports into a shared
 * BulkResult, which the test polls through waitUntil.
 */
#include "services/webrtc/webrtc_peer.h"
#include "services/webrtc/test_hooks.h"
#include "webrtc_test_support.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>

namespace quorvel::testing {
namespace {

// What arrived on one channel of one peer.
struct Inbox {
    // Both connections use the channel as their context object, so they end when the channel is
    // destroyed. bytes sums binary payload sizes only and lets tests watch bulk progress without
    // scanning the list.
    explicit Inbox(PeerChannel* channel) {
        QObject::connect(channel, &PeerChannel::textMessage, channel,
                         [this](const QString& t) { texts.push_back(t); });
        QObject::connect(channel, &PeerChannel::binaryMessage, channel,
                         [this](const QByteArray& b) {
                             binaries.push_back(b);
                             bytes += b.size();
                         });
    }
    std::vector<QString> texts;
    std::vector<QByteArray> binaries;
    qint64 bytes = 0;
};

// Chunk `seq` of a stream: the sequence number, then bytes derived from it, so every chunk
// can be checked on its own.
QByteArray chunk(quint32 seq, int size) {
    // Example for seq 2: byte i is (262 + 7i) & 0xff, so byte 0 is 6 and byte 1 is 13. The first
    // four bytes are then overwritten with seq in host byte order. Chunks shorter than four bytes
    // carry only the derived bytes.
    QByteArray b(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) b[i] = static_cast<char>((seq * 131 + i * 7) & 0xff);
    if (size >= 4) std::memcpy(b.data(), &seq, 4);
    return b;
}

bool chunkIntact(const QByteArray& b, quint32 expectedSeq) {
    // Rebuilds the expected chunk from the received size and the expected sequence number. A chunk
    // delivered out of place, or with any byte changed, compares unequal.
    return b == chunk(expectedSeq, static_cast<int>(b.size()));
}

// The result is shared between the test and the sender coroutine. chunks is both the count sent
// and the sequence number of the next chunk.
struct BulkResult {
    quint32 chunks = 0;
    quint64 maxQueued = 0;
    std::string error;
    bool finished = false;
};

// The bulk sender's loop: wait for room, then one chunk.
QCoro::Task<> sendBulk(WebRtcPeer* peer, SessionChannel channel, qint64 total, int size,
                       std::shared_ptr<BulkResult> result) {
    // sent grows by whole chunks, so the last chunk is never cut short. For example, 64 MiB in
    // 16,000-byte chunks is 4,195 chunks, or 67,120,000 bytes, which is just over the total.
    // maxQueued is sampled right after each send, when the queue is fullest. finished is set even
    // after an error, so tests can wait for the loop to end either way.
    try {
        for (qint64 sent = 0; sent < total; sent += size) {
            co_await peer->waitForSendBuffer(channel);
            peer->sendBinary(channel, chunk(result->chunks, size));
            ++result->chunks;
            result->maxQueued = std::max(result->maxQueued, peer->bufferedAmount(channel));
        }
    } catch (const std::exception& e) {
        result->error = e.what();
    }
    result->finished = true;
}

// ---------------------------------------------------------------------------------------------

TEST(WebRtcSecurityCode, FingerprintAndCodeFollowTheirFormat) {
    // The SDP has two fingerprints; only the first one is taken, with its algorithm and hex digits
    // uppercased. In the second call the fingerprint does not start its own line, so no
    // fingerprint is found.
    const QString sdp = QStringLiteral(
        "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\na=group:BUNDLE 0\r\n"
        "a=fingerprint:sha-256 ab:cd:ef:01\r\na=fingerprint:sha-1 99:99\r\n");
    EXPECT_EQ(WebRtcPeer::fingerprintOf(sdp), QStringLiteral("SHA-256 AB:CD:EF:01"));
    EXPECT_EQ(WebRtcPeer::fingerprintOf(QStringLiteral("v=0\r\n x a=fingerprint:sha-256 AA\r\n")),
              std::nullopt);

    struct Case {
        QString a, b, code;
    };
    // Values computed independently (Python hashlib) from the fixed label "quorvel-sas-v1:".
    const Case cases[] = {
        {"SHA-256 AA:BB:CC", "SHA-256 11:22:33", "7960 1257 4120"},
        {"SHA-256 03", "SHA-256 FF", "0863 0077 4616"},  // below 10^11: leading zero kept
    };
    // Each pair is checked in both argument orders: both peers must get the same code whichever
    // side computes it.
    for (const auto& c : cases) {
        EXPECT_EQ(WebRtcPeer::securityCodeFor(c.a, c.b), c.code);
        EXPECT_EQ(WebRtcPeer::securityCodeFor(c.b, c.a), c.code);
    }
}

TEST(WebRtcPeerMisuse, CallsThatNeedTheConnectionFailBeforeInitialize) {
    WebRtcPeer peer(QList<QVariantMap>{}, WebRtcPeer::NetworkScope::loopbackOnly);
    const std::string expected = "WebRtcPeer.initialize() must be called first";
    // Only a WebRtcStateError with exactly this message passes. Any other exception type escapes
    // the lambda and fails the test.
    auto expectMisuse = [&](auto&& call) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const WebRtcStateError& e) {
            EXPECT_EQ(e.what(), expected);
        }
    };
    expectMisuse([&] { run(peer.createOfferAsHost()); });
    expectMisuse([&] { run(peer.createAnswerFromOffer(QStringLiteral("v=0"))); });
    expectMisuse([&] { run(peer.applyAnswer(QStringLiteral("v=0"))); });
    expectMisuse([&] { run(peer.addRemoteIceCandidate(QJsonObject{})); });
    expectMisuse([&] { run(peer.createIceRestartOffer()); });
    expectMisuse([&] { peer.createMicrophoneTrack(); });
    // Queries and removals that need no connection return empty or zero values instead of
    // throwing.
    EXPECT_EQ(peer.securityCode(), std::nullopt);
    EXPECT_NO_THROW(peer.removeLocalAudio());
    EXPECT_EQ(peer.bufferedAmount(SessionChannel::video), 0u);
    run(peer.waitForSendBuffer(SessionChannel::video), 1s);  // no channel: returns at once
    try {
        peer.sendText(SessionChannel::chat, QStringLiteral("hi"));
        ADD_FAILURE() << "no error";
    } catch (const WebRtcStateError& e) {
        EXPECT_STREQ(e.what(), "data channel \"chat\" is not open yet");
    }
    // A value outside the enum (a bad cast) names no channel.
    const auto nonsense = static_cast<SessionChannel>(kSessionChannels.size());
    EXPECT_THROW(peer.messagesOn(nonsense), std::invalid_argument);
    EXPECT_THROW(peer.sendText(nonsense, QStringLiteral("hi")), std::invalid_argument);
    // A wait for a channel that never comes ends with the peer.
    auto waiting = peer.waitUntilOpen(SessionChannel::video);
    run(peer.dispose());
    EXPECT_THROW(run(std::move(waiting), 5s), WebRtcStateError);
}

TEST(WebRtcPeerMisuse, IceServersDefaultToTheBuiltInStunEntry) {
    // The default constructor brings exactly one built-in STUN entry. Only its scheme and port are
    // checked.
    WebRtcPeer builtIn;
    ASSERT_EQ(builtIn.iceServers().size(), 1);
    const QString url = builtIn.iceServers()[0].value(QStringLiteral("urls")).toString();
    EXPECT_TRUE(url.startsWith(QLatin1String("stun:")) && url.endsWith(QLatin1String(":19302")))
        << url.toStdString();
    WebRtcPeer none(QList<QVariantMap>{});
    EXPECT_TRUE(none.iceServers().isEmpty());
    // Neither is initialized: nothing is contacted.
}

TEST(WebRtcPeerMisuse, CandidateFieldsOfAnotherTypeAreRefused) {
    WebRtcPeer peer(QList<QVariantMap>{}, WebRtcPeer::NetworkScope::loopbackOnly);
    peer.initialize();
    // Each object has one field of the wrong type: a numeric candidate, a numeric sdpMid, a string
    // sdpMLineIndex, and a fractional sdpMLineIndex.
    const QJsonObject bad[] = {
        {{"candidate", 5}, {"sdpMid", "0"}, {"sdpMLineIndex", 0}},
        {{"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}, {"sdpMid", 0}},
        {{"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}, {"sdpMLineIndex", "0"}},
        {{"candidate", "candidate:1 1 udp 1 127.0.0.1 9 typ host"}, {"sdpMLineIndex", 0.5}},
    };
    for (const auto& object : bad) {
        EXPECT_THROW(run(peer.addRemoteIceCandidate(object)), std::invalid_argument);
    }
    run(peer.dispose());
}

// ---------------------------------------------------------------------------------------------

TEST(WebRtcPeerPair, AllEightChannelsOpenOnBothSidesWithTheirOptions) {
    PeerPair pair;
    pair.connect();

    for (SessionChannel channel : kSessionChannels) {
        const std::string label = channelLabel(channel).toStdString();
        for (WebRtcPeer* peer : {pair.host.get(), pair.controller.get()}) {
            const auto options = peer->channelOptions(channel);
            ASSERT_TRUE(options) << label;
            EXPECT_EQ(options->protocol, QStringLiteral("sctp"));
            EXPECT_FALSE(options->negotiated);
            EXPECT_FALSE(options->maxPacketLifeTime);
            // fast is the only channel that is unordered with zero retransmits, so it may drop or
            // reorder. Every other channel is ordered and fully reliable.
            if (channel == SessionChannel::fast) {
                EXPECT_FALSE(options->ordered);
                EXPECT_EQ(options->maxRetransmits, 0);
            } else {
                EXPECT_TRUE(options->ordered) << label;
                EXPECT_FALSE(options->maxRetransmits) << label;
            }
        }
    }
    EXPECT_TRUE(pair.host->isOpen());
    EXPECT_TRUE(pair.controller->isOpen());
    // The connected state can be reported after the channels are already open, so it is polled
    // instead of read once.
    EXPECT_TRUE(waitUntil(
        [&] {
            return !pair.hostStates.empty() &&
                   pair.hostStates.back() == WebRtcPeer::ConnectionState::connected &&
                   !pair.controllerStates.empty() &&
                   pair.controllerStates.back() == WebRtcPeer::ConnectionState::connected;
        },
        10s));

    // Only loopback was used.
    ASSERT_FALSE(pair.hostCandidates.empty());
    ASSERT_FALSE(pair.controllerCandidates.empty());
    for (const auto& c : pair.hostCandidates)
        EXPECT_TRUE(isLoopbackCandidate(c)) << c.toStdString();
    for (const auto& c : pair.controllerCandidates) {
        EXPECT_TRUE(isLoopbackCandidate(c)) << c.toStdString();
    }
    EXPECT_TRUE(pair.candidateErrors.empty());

    // The offer carries the audio transceiver send-and-receive, and so does the answer.
    EXPECT_TRUE(pair.lastOffer.contains(QLatin1String("m=audio")));
    EXPECT_TRUE(pair.lastAnswer.contains(QLatin1String("a=sendrecv")));

    // Both sides compute the same code from the two certificates.
    const auto hostCode = pair.host->securityCode();
    ASSERT_TRUE(hostCode);
    EXPECT_EQ(hostCode, pair.controller->securityCode());
    // The code is recomputed from the fingerprints written in the exchanged SDP text, which ties
    // it to the certificates each side announced.
    EXPECT_EQ(*hostCode, WebRtcPeer::securityCodeFor(*WebRtcPeer::fingerprintOf(pair.lastOffer),
                                                     *WebRtcPeer::fingerprintOf(pair.lastAnswer)));
}

TEST(WebRtcPeerPair, OfferWithoutTheAudioTransceiverStillCarriesAllChannels) {
    PeerPair pair;
    // The hook has to be set before connect(), because the offer is created there.
    webrtc_internal::setOfferAudioForTest(*pair.host, false);
    pair.connect();
    EXPECT_FALSE(pair.lastOffer.contains(QLatin1String("m=audio")));
    for (SessionChannel channel : kSessionChannels) {
        EXPECT_TRUE(pair.controller->channelOptions(channel))
            << channelLabel(channel).toStdString();
    }
    // No sound server in this test: asking for the microphone fails, and says why.
    try {
        pair.host->createMicrophoneTrack();
        ADD_FAILURE() << "no error";
    } catch (const WebRtcError& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("no microphone: ")) << e.what();
    }
}

TEST(WebRtcPeerPair, TextAndBinaryArriveIntactAndInOrderBothWays) {
    PeerPair pair;
    // Subscribed before any channel exists.
    Inbox controllerChat(pair.controller->messagesOn(SessionChannel::chat));
    Inbox controllerFile(pair.controller->messagesOn(SessionChannel::file));
    Inbox hostChat(pair.host->messagesOn(SessionChannel::chat));
    Inbox hostFile(pair.host->messagesOn(SessionChannel::file));
    pair.connect();

    // The texts include an empty string, non-Latin characters and a long string. The sizes run up
    // to the maximum message size. The controller's sequence numbers are offset by 1000, so chunks
    // from the two directions cannot be mistaken for each other.
    const QString texts[] = {QStringLiteral("hello"), QString(),
                             QStringLiteral("নমস্কার — ünïcödé ✓"), QString(5000, QLatin1Char('x'))};
    const int sizes[] = {1, 2, 100, 16'000, 65'536, 200'001, WebRtcPeer::kMaxMessageSize};
    for (const auto& t : texts) {
        pair.host->sendText(SessionChannel::chat, t);
        pair.controller->sendText(SessionChannel::chat, t + QStringLiteral("!"));
    }
    quint32 seq = 0;
    for (int size : sizes) {
        pair.host->sendBinary(SessionChannel::file, chunk(seq, size));
        pair.controller->sendBinary(SessionChannel::file, chunk(seq + 1000, size));
        ++seq;
    }
    ASSERT_TRUE(waitUntil(
        [&] {
            return controllerChat.texts.size() == std::size(texts) &&
                   hostChat.texts.size() == std::size(texts) &&
                   controllerFile.binaries.size() == std::size(sizes) &&
                   hostFile.binaries.size() == std::size(sizes);
        },
        20s));
    // Index i on the receiving side must match index i sent, because chat and file are ordered
    // channels.
    for (size_t i = 0; i < std::size(texts); ++i) {
        EXPECT_EQ(controllerChat.texts[i], texts[i]);
        EXPECT_EQ(hostChat.texts[i], texts[i] + QStringLiteral("!"));
    }
    for (size_t i = 0; i < std::size(sizes); ++i) {
        EXPECT_EQ(controllerFile.binaries[i].size(), sizes[i]);
        EXPECT_TRUE(chunkIntact(controllerFile.binaries[i], static_cast<quint32>(i)));
        EXPECT_TRUE(chunkIntact(hostFile.binaries[i], static_cast<quint32>(i + 1000)));
    }
    // Binary never shows up as text and the other way round.
    EXPECT_TRUE(controllerChat.binaries.empty());
    EXPECT_TRUE(controllerFile.texts.empty());
}

TEST(WebRtcPeerPair, OversizedMessagesAreRefusedAndTheChannelStaysUsable) {
    PeerPair pair;
    Inbox inbox(pair.controller->messagesOn(SessionChannel::clipboard));
    pair.connect();

    const QByteArray tooBig(WebRtcPeer::kMaxMessageSize + 1, 'a');
    EXPECT_THROW(pair.host->sendBinary(SessionChannel::clipboard, tooBig), WebRtcMessageTooLarge);
    EXPECT_THROW(pair.host->sendText(SessionChannel::clipboard, QString::fromLatin1(tooBig)),
                 WebRtcMessageTooLarge);
    // Text is measured in UTF-8 bytes: 100,000 three-byte characters are too many.
    EXPECT_THROW(pair.host->sendText(SessionChannel::clipboard, QString(100'000, QChar(0x0995))),
                 WebRtcMessageTooLarge);
    // A refused send must leave nothing queued on the channel.
    EXPECT_EQ(pair.host->bufferedAmount(SessionChannel::clipboard), 0u);

    pair.host->sendText(SessionChannel::clipboard, QStringLiteral("after"));
    ASSERT_TRUE(waitUntil([&] { return inbox.texts.size() == 1; }, 10s));
    EXPECT_EQ(inbox.texts[0], QStringLiteral("after"));
    EXPECT_TRUE(pair.host->channelOptions(SessionChannel::clipboard));
}

TEST(WebRtcPeerPair, WaitForSendBufferKeepsTheQueueNear256KiBWhile64MiBAreSent) {
    PeerPair pair;
    auto& file = *pair.controller->messagesOn(SessionChannel::file);
    qint64 received = 0;
    quint32 nextSeq = 0;
    quint32 corrupt = 0;
    // nextSeq counts arrivals, so the chunk at position n must carry sequence n. Any loss,
    // duplicate or reordering shows up as corrupt.
    QObject::connect(&file, &PeerChannel::binaryMessage, &file, [&](const QByteArray& b) {
        if (!chunkIntact(b, nextSeq)) ++corrupt;
        ++nextSeq;
        received += b.size();
    });
    pair.connect();

    constexpr qint64 kTotal = 64LL << 20;
    constexpr int kChunk = 16'000;
    auto result = std::make_shared<BulkResult>();
    auto sender = sendBulk(pair.host.get(), SessionChannel::file, kTotal, kChunk, result);
    // Waiting for the sender to finish is a separate step: the last chunk can arrive before the
    // coroutine records it and sets finished.
    ASSERT_TRUE(waitUntil([&] { return received >= kTotal || !result->error.empty(); }, 120s))
        << "received " << received;
    ASSERT_TRUE(waitUntil([&] { return result->finished; }, 20s));
    EXPECT_EQ(result->error, "");
    EXPECT_EQ(corrupt, 0u);
    EXPECT_EQ(nextSeq, result->chunks);
    // The sender was held back (the queue reached the limit) but never far beyond it.
    EXPECT_LE(result->maxQueued, WebRtcPeer::kSendBufferLimit + kChunk);
    EXPECT_GE(result->maxQueued, WebRtcPeer::kSendBufferLimit / 2);
    std::cout << "max queued " << result->maxQueued << " bytes\n";
}

TEST(WebRtcPeerPair, ChannelWithAnUnknownLabelIsIgnored) {
    PeerPair pair;
    pair.connect();
    // The extra channel is opened after connect(). Text sent afterwards on chat can only arrive
    // once the controller has handled the unknown channel.
    webrtc_internal::createExtraChannelForTest(*pair.host, QStringLiteral("bogus"));
    // A known channel created after it proves the controller went past the unknown one.
    Inbox chat(pair.controller->messagesOn(SessionChannel::chat));
    pair.host->sendText(SessionChannel::chat, QStringLiteral("still here"));
    ASSERT_TRUE(waitUntil([&] { return chat.texts.size() == 1; }, 10s));
    EXPECT_EQ(channelFromLabel(u"bogus"), std::nullopt);
    // The eight bound channels are the host's own.
    for (SessionChannel channel : kSessionChannels) {
        EXPECT_TRUE(pair.controller->channelOptions(channel))
            << channelLabel(channel).toStdString();
    }
}

TEST(WebRtcPeerPair, IceRestartDuringTrafficKeepsEveryChannelAndLosesNothing) {
    PeerPair pair;
    std::map<SessionChannel, std::unique_ptr<Inbox>> atController;
    std::map<SessionChannel, std::unique_ptr<Inbox>> atHost;
    for (SessionChannel channel : kSessionChannels) {
        atController[channel] = std::make_unique<Inbox>(pair.controller->messagesOn(channel));
        atHost[channel] = std::make_unique<Inbox>(pair.host->messagesOn(channel));
    }
    pair.connect();
    const QString firstUfrag = iceUfragOf(pair.lastOffer);
    const auto codeBefore = pair.host->securityCode();

    constexpr qint64 kTotal = 24LL << 20;
    auto toController = std::make_shared<BulkResult>();
    auto toHost = std::make_shared<BulkResult>();
    // Both directions carry 24 MiB on different channels at once. The restart happens once a
    // quarter of the video data has arrived, so traffic is in flight while ICE restarts.
    auto s1 = sendBulk(pair.host.get(), SessionChannel::video, kTotal, 16'000, toController);
    auto s2 = sendBulk(pair.controller.get(), SessionChannel::file, kTotal, 16'000, toHost);
    ASSERT_TRUE(
        waitUntil([&] { return atController[SessionChannel::video]->bytes > kTotal / 4; }, 60s));

    pair.restartIce();
    // A new ufrag in the offer shows that ICE credentials were renegotiated rather than the old
    // session simply being kept.
    EXPECT_NE(iceUfragOf(pair.lastOffer), firstUfrag);
    EXPECT_NE(iceUfragOf(pair.lastAnswer), QString());

    ASSERT_TRUE(waitUntil(
        [&] {
            return atController[SessionChannel::video]->bytes >= kTotal &&
                   atHost[SessionChannel::file]->bytes >= kTotal;
        },
        120s))
        << atController[SessionChannel::video]->bytes << " / "
        << atHost[SessionChannel::file]->bytes;
    ASSERT_TRUE(waitUntil([&] { return toHost->finished && toController->finished; }, 20s));
    EXPECT_EQ(toController->error, "");
    EXPECT_EQ(toHost->error, "");
    // Every chunk is checked in order, so nothing was lost, duplicated or reordered across the
    // restart.
    for (size_t i = 0; i < atController[SessionChannel::video]->binaries.size(); ++i) {
        ASSERT_TRUE(
            chunkIntact(atController[SessionChannel::video]->binaries[i], static_cast<quint32>(i)));
    }
    for (size_t i = 0; i < atHost[SessionChannel::file]->binaries.size(); ++i) {
        ASSERT_TRUE(
            chunkIntact(atHost[SessionChannel::file]->binaries[i], static_cast<quint32>(i)));
    }

    // Every channel still carries messages both ways; the certificates did not change.
    for (SessionChannel channel : kSessionChannels) {
        pair.host->sendText(channel, QStringLiteral("after restart"));
        pair.controller->sendText(channel, QStringLiteral("after restart"));
    }
    for (SessionChannel channel : kSessionChannels) {
        if (channel == SessionChannel::fast) continue;  // may drop by design
        EXPECT_TRUE(waitUntil(
            [&] {
                return !atController[channel]->texts.empty() && !atHost[channel]->texts.empty();
            },
            10s))
            << channelLabel(channel).toStdString();
    }
    // The same code means the DTLS certificates survived the ICE restart.
    EXPECT_EQ(pair.host->securityCode(), codeBefore);
}

TEST(WebRtcPeerPair, DisposeWhileAnOfferIsBeingMadeEndsTheOfferToo) {
    WebRtcPeer peer(QList<QVariantMap>{}, WebRtcPeer::NetworkScope::loopbackOnly);
    peer.initialize();
    // The offer task is started and left pending while dispose() runs. Its outcome is collected
    // only afterwards.
    auto offer = peer.createOfferAsHost();
    run(peer.dispose(), 10s);
    // Either the offer was already made or it fails (the peer was disposed, or the stack refused
    // a closed connection); it never hangs and nothing is left running.
    try {
        const QString sdp = run(std::move(offer), 10s);
        EXPECT_TRUE(sdp.startsWith(QLatin1String("v=0")));
    } catch (const WebRtcStateError& e) {
        EXPECT_STREQ(e.what(), "WebRtcPeer was disposed");
    } catch (const WebRtcError&) {
    }
}

TEST(WebRtcPeerPair, DisposeDuringTrafficCompletesAndSilencesThePeer) {
    PeerPair pair;
    Inbox atHost(pair.host->messagesOn(SessionChannel::file));
    Inbox atController(pair.controller->messagesOn(SessionChannel::video));
    pair.connect();
    int hostStatesAfter = 0;
    auto toController = std::make_shared<BulkResult>();
    auto toHost = std::make_shared<BulkResult>();
    // A 1 GiB transfer cannot finish within the test, so both senders are still running when the
    // host is disposed.
    auto s1 = sendBulk(pair.host.get(), SessionChannel::video, 1LL << 30, 16'000, toController);
    auto s2 = sendBulk(pair.controller.get(), SessionChannel::file, 1LL << 30, 16'000, toHost);
    ASSERT_TRUE(
        waitUntil([&] { return atController.bytes > (2 << 20) && atHost.bytes > (2 << 20); }, 60s));

    run(pair.host->dispose(), 10s);
    // The byte count right after dispose(); it must not grow afterwards, which shows the disposed
    // host delivers nothing more.
    const auto received = atHost.bytes;
    // Connected only after dispose(), so the counter must stay at zero: a disposed peer emits no
    // more state changes.
    QObject::connect(pair.host.get(), &WebRtcPeer::connectionStateChanged, pair.host.get(),
                     [&] { ++hostStatesAfter; });
    // The host's sender stops with an error of its own; the other side sees its channels close.
    EXPECT_TRUE(waitUntil([&] { return !toController->error.empty(); }, 10s));
    EXPECT_TRUE(waitUntil([&] { return !pair.controller->isOpen(); }, 20s));
    // The controller's sender ends when its channel closes (it must end before the peers go).
    ASSERT_TRUE(waitUntil([&] { return toHost->finished && toController->finished; }, 20s));
    EXPECT_EQ(atHost.bytes, received);
    EXPECT_EQ(hostStatesAfter, 0);
    EXPECT_FALSE(pair.host->isOpen());
    EXPECT_EQ(pair.host->securityCode(), std::nullopt);
    // Called a second time on the same host, dispose() must still complete within the time limit.
    run(pair.host->dispose(), 10s);  // a second dispose is harmless
    run(pair.controller->dispose(), 10s);
}

}  // namespace
}  // namespace quorvel::testing
