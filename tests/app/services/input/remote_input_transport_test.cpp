// RemoteInputEvent's wire form and RemoteInputTransport between two real peers over loopback.
// The sending transport can be told to see "fast" as busy or closed (the only thing the test
// cannot make the stack do on demand); everything it sends still travels over the real link.
#include "services/input/remote_input_transport.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "models/errors.h"
#include "models/remote_input_event.h"
#include "webrtc_test_support.h"

namespace quorvel {

void PrintTo(const RemoteInputEvent& e, std::ostream* os) {
    *os << toString(e).toStdString();
}

namespace {

using testing::PeerPair;
using testing::waitUntil;
using namespace std::chrono_literals;
using T = RemoteInputEventType;

// ---- the value and its wire form ----

TEST(RemoteInputEvent, WireFormKeepsItsKeyOrder) {
    struct Case {
        RemoteInputEvent event;
        const char* wire;
    };
    const Case cases[] = {
        {RemoteInputEvent(T::mouseLeftDown, 640, 360, 0, 0, std::nullopt, 57),
         R"({"type":1,"x":640,"y":360,"vkCode":0,"wheelDelta":0,"seq":57})"},
        {RemoteInputEvent::wheel(3, 4, -240).withSeq(2),
         R"({"type":7,"x":3,"y":4,"vkCode":0,"wheelDelta":-240,"seq":2})"},
        {RemoteInputEvent::typedText(QStringLiteral("a\"\\\n\u0995")),
         "{\"type\":10,\"x\":0,\"y\":0,\"vkCode\":0,\"wheelDelta\":0,\"seq\":0,\"text\":"
         "\"a\\\"\\\\\\n\u0995\"}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.event.toJsonText(), QByteArray(c.wire));
        EXPECT_EQ(RemoteInputEvent::fromJsonText(c.event.toJsonText()), c.event);
    }
}

TEST(RemoteInputEvent, NativeCodesMapToTheTypesOfTheSameValue) {
    for (int code = 0; code <= 9; ++code)
        EXPECT_EQ(static_cast<int>(RemoteInputEvent::typeFromNativeCode(code)), code);
    for (int code : {10, -1, 255}) {
        try {
            RemoteInputEvent::typeFromNativeCode(code);
            ADD_FAILURE() << code << " was accepted";
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.message(),
                      QStringLiteral("unknown native input event code: ") + QString::number(code));
        }
    }
}

// ---- the transport over two real peers ----

// The controller's transport, with the "fast" channel seen as the test says.
class SteeredTransport : public RemoteInputTransport {
public:
    using RemoteInputTransport::RemoteInputTransport;
    bool fastIsOpen = true;
    quint64 fastBuffered = 0;
    mutable int bufferQueries = 0;

protected:
    bool fastOpen() const override { return fastIsOpen && RemoteInputTransport::fastOpen(); }
    quint64 fastBufferedAmount() const override {
        ++bufferQueries;
        return fastBuffered;
    }
};

struct Arrival {
    SessionChannel channel;
    RemoteInputEvent event;
    bool operator==(const Arrival&) const = default;
};

void PrintTo(const Arrival& a, std::ostream* os) {
    *os << channelLabel(a.channel).toStdString() << ": " << toString(a.event).toStdString();
}

class TransportTest : public ::testing::Test {
protected:
    void SetUp() override { fresh(); }
    void TearDown() override { release(); }

    // New peers and transports, so each case starts from sequence number 1 on both sides.
    void fresh() {
        release();
        peers = std::make_unique<PeerPair>();
        peers->connect();
        sender = std::make_unique<SteeredTransport>(peers->controller.get());
        receiver = std::make_unique<RemoteInputTransport>(peers->host.get());
        wire.clear();
        rawTexts.clear();
        received.clear();
        for (const SessionChannel channel : {SessionChannel::input, SessionChannel::fast}) {
            QObject::connect(peers->host->messagesOn(channel), &PeerChannel::textMessage,
                             receiver.get(), [this, channel](const QString& text) {
                                 rawTexts.push_back(text);
                                 if (auto e = RemoteInputEvent::fromJsonText(text.toUtf8()))
                                     wire.push_back({channel, *e});
                             });
        }
        QObject::connect(receiver.get(), &RemoteInputTransport::received, receiver.get(),
                         [this](const RemoteInputEvent& e) { received.push_back(e); });
    }
    void release() {
        sender.reset();
        receiver.reset();
        peers.reset();
    }

    bool arrived(const std::function<bool(const Arrival&)>& pred) const {
        return std::any_of(wire.begin(), wire.end(), pred);
    }
    // Waits until an event with this seq has come over the wire.
    bool waitForSeq(int seq) {
        return waitUntil(
            [&] { return arrived([seq](const Arrival& a) { return a.event.seq() == seq; }); }, 5s);
    }

    std::unique_ptr<PeerPair> peers;
    std::unique_ptr<SteeredTransport> sender;
    std::unique_ptr<RemoteInputTransport> receiver;
    std::vector<Arrival> wire;  // what the host peer got, per channel, in arrival order
    std::vector<QString> rawTexts;
    std::vector<RemoteInputEvent> received;
};

Arrival at(SessionChannel channel, RemoteInputEvent e, int seq) {
    return {channel, e.withSeq(seq)};
}

// Sending: which channel, which sequence number, and which moves survive the single slot.
TEST_F(TransportTest, SendingChoosesChannelAndCoalescesMoves) {
    const auto move = [](int x) { return RemoteInputEvent::mouseMove(x, x + 1); };
    const auto leftDown = RemoteInputEvent::button(T::mouseLeftDown, 6, 6);
    const auto keyA = RemoteInputEvent::key(65, true);
    const auto text = RemoteInputEvent::typedText(QStringLiteral("হ্যালো"));

    struct Case {
        const char* name;
        bool fastOpen;
        quint64 bufferedWhileSending;
        std::vector<RemoteInputEvent> sent;
        std::vector<Arrival> expected;  // in order per channel
    };
    const Case cases[] = {
        {"an idle fast channel takes each move at once",
         true,
         0,
         {move(1), move(2)},
         {at(SessionChannel::fast, move(1), 1), at(SessionChannel::fast, move(2), 2)}},
        {"three moves while fast holds 500 bytes: only the third goes",
         true,
         500,
         {move(1), move(2), move(3)},
         {at(SessionChannel::fast, move(3), 1)}},
        {"128 bytes counts as idle",
         true,
         128,
         {move(1), move(2)},
         {at(SessionChannel::fast, move(1), 1), at(SessionChannel::fast, move(2), 2)}},
        {"a press discards the waiting move and goes at once on input",
         true,
         500,
         {move(5), leftDown},
         {at(SessionChannel::input, leftDown, 1)}},
        {"a key leaves the waiting move to follow when fast allows",
         true,
         500,
         {move(7), keyA},
         {at(SessionChannel::input, keyA, 1), at(SessionChannel::fast, move(7), 2)}},
        {"text leaves the waiting move too",
         true,
         500,
         {move(8), text},
         {at(SessionChannel::input, text, 1), at(SessionChannel::fast, move(8), 2)}},
        {"without fast everything, moves included, goes on input in order",
         false,
         0,
         {move(1), leftDown, move(3), keyA},
         {at(SessionChannel::input, move(1), 1), at(SessionChannel::input, leftDown, 2),
          at(SessionChannel::input, move(3), 3), at(SessionChannel::input, keyA, 4)}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        sender->fastIsOpen = c.fastOpen;
        sender->fastBuffered = c.bufferedWhileSending;
        const bool busy = c.bufferedWhileSending >= RemoteInputTransport::kFastIdleBelow;
        for (std::size_t i = 0; i < c.sent.size(); ++i) {
            sender->send(c.sent[i]);
            if (busy && i == 0) {
                // The first move waits in the slot, checked again every few milliseconds.
                ASSERT_TRUE(waitUntil([&] { return sender->bufferQueries >= 3; }, 2s));
            }
        }
        if (busy) {
            EXPECT_FALSE(
                arrived([](const Arrival& a) { return a.channel == SessionChannel::fast; }));
            sender->fastBuffered = 0;
        }
        int lastSeq = 0;
        for (const Arrival& a : c.expected) lastSeq = std::max(lastSeq, a.event.seq());
        for (int seq = 1; seq <= lastSeq; ++seq) ASSERT_TRUE(waitForSeq(seq)) << seq;
        // Sentinels behind everything on both channels: nothing else may have come before.
        const int sentinelSeq = lastSeq + 1;
        sender->send(RemoteInputEvent::key(255, false));
        sender->send(RemoteInputEvent::mouseMove(9999, 9999));
        ASSERT_TRUE(waitForSeq(sentinelSeq + 1));
        std::vector<Arrival> got;
        for (const Arrival& a : wire)
            if (a.event.seq() < sentinelSeq) got.push_back(a);
        // What each channel carried, in sending order: the two channels interleave freely,
        // and "fast" does not keep order, so its arrivals are put back in sequence.
        const auto only = [](const std::vector<Arrival>& v, SessionChannel channel) {
            std::vector<Arrival> out;
            for (const Arrival& a : v)
                if (a.channel == channel) out.push_back(a);
            std::stable_sort(out.begin(), out.end(), [](const Arrival& a, const Arrival& b) {
                return a.event.seq() < b.event.seq();
            });
            return out;
        };
        EXPECT_EQ(only(got, SessionChannel::input), only(c.expected, SessionChannel::input));
        EXPECT_EQ(only(got, SessionChannel::fast), only(c.expected, SessionChannel::fast));
    }
}

TEST_F(TransportTest, WireTextIsTheEventsJson) {
    sender->send(RemoteInputEvent::typedText(QStringLiteral("ক")));
    ASSERT_TRUE(waitForSeq(1));
    ASSERT_EQ(rawTexts.size(), 1u);
    EXPECT_EQ(rawTexts[0],
              QStringLiteral(R"({"type":10,"x":0,"y":0,"vkCode":0,"wheelDelta":0,"seq":1,)"
                             R"("text":"ক"})"));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }, 5s));
    EXPECT_EQ(received[0].text(), QStringLiteral("ক"));
}

// Receiving: raw messages from the controller's peer, then a sentinel; what the host's
// transport published before the sentinel.
TEST_F(TransportTest, ReceivingDropsStaleMovesAndMalformedMessages) {
    const auto ev = [](T type, int x, int y, int vk, int wheel, int seq,
                       std::optional<QString> text = std::nullopt) {
        return RemoteInputEvent(type, x, y, vk, wheel, std::move(text), seq);
    };
    struct Case {
        const char* name;
        SessionChannel channel;
        std::vector<QByteArray> messages;  // "bin:" prefix = sent as binary
        std::vector<RemoteInputEvent> expected;
    };
    const Case cases[] = {
        {"moves with seq 10 then 9: the second is dropped; a press with 9 still counts",
         SessionChannel::input,
         {R"({"type":0,"x":1,"y":1,"vkCode":0,"wheelDelta":0,"seq":10})",
          R"({"type":0,"x":2,"y":2,"vkCode":0,"wheelDelta":0,"seq":9})",
          R"({"type":1,"x":3,"y":3,"vkCode":0,"wheelDelta":0,"seq":9})",
          R"({"type":0,"x":4,"y":4,"vkCode":0,"wheelDelta":0,"seq":10})",
          R"({"type":0,"x":5,"y":5,"vkCode":0,"wheelDelta":0,"seq":11})"},
         {ev(T::mouseMove, 1, 1, 0, 0, 10), ev(T::mouseLeftDown, 3, 3, 0, 0, 9),
          ev(T::mouseMove, 5, 5, 0, 0, 11)}},
        {"moves without seq are never dropped",
         SessionChannel::input,
         {R"({"type":0,"x":1,"y":1,"seq":10})", R"({"type":0,"x":2,"y":2})",
          R"({"type":0,"x":3,"y":3,"seq":0})"},
         {ev(T::mouseMove, 1, 1, 0, 0, 10), ev(T::mouseMove, 2, 2, 0, 0, 0),
          ev(T::mouseMove, 3, 3, 0, 0, 0)}},
        {"a move overtaken on fast by a newer press on input",
         SessionChannel::fast,
         {R"({"type":1,"x":3,"y":3,"seq":7})", R"({"type":0,"x":1,"y":1,"seq":6})"},
         {ev(T::mouseLeftDown, 3, 3, 0, 0, 7)}},
        {"type must be an integer from 0 to 10",
         SessionChannel::input,
         {R"({"type":11,"x":1,"y":1,"vkCode":0,"wheelDelta":0,"seq":1})",
          R"({"type":"1","x":1,"y":1,"vkCode":0,"wheelDelta":0,"seq":1})", R"({"type":-1})",
          R"({"type":1.5})", R"({"x":1})", R"({"type":null})", R"({"type":10,"text":"ok"})"},
         {ev(T::text, 0, 0, 0, 0, 0, QStringLiteral("ok"))}},
        {"numbers are truncated, missing and null read 0",
         SessionChannel::input,
         {R"({"type":8,"vkCode":65.7})", R"({"type":7,"x":null,"y":-3.9,"wheelDelta":120})"},
         {ev(T::keyDown, 0, 0, 65, 0, 0), ev(T::mouseWheel, 0, -3, 0, 120, 0)}},
        {"fields of the wrong kind drop the message",
         SessionChannel::input,
         {R"({"type":0,"x":"5","y":1})", R"({"type":8,"vkCode":true})", R"({"type":10,"text":5})",
          R"({"type":9,"seq":[1]})", R"({"type":10,"text":null})"},
         {ev(T::text, 0, 0, 0, 0, 0)}},
        {"numbers no int can hold drop the message",
         SessionChannel::input,
         {R"({"type":0,"x":1e12,"y":1})", R"({"type":0,"x":1,"y":-3000000000})",
          R"({"type":0,"x":2147483647,"y":-2147483648})"},
         {ev(T::mouseMove, 2147483647, -2147483647 - 1, 0, 0, 0)}},
        {"not JSON, not an object, or binary",
         SessionChannel::input,
         {"hello", "[1,2]", "42", "", "{\"type\":1", "bin:{\"type\":1,\"x\":1,\"y\":1}"},
         {}},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            const QByteArray& m = c.messages[i];
            if (m.startsWith("bin:")) {
                peers->controller->sendBinary(c.channel, m.mid(4));
            } else {
                peers->controller->sendText(c.channel, QString::fromUtf8(m));
            }
            // The cases are about order as the receiver sees it; on the unordered channel let
            // each message land before the next leaves.
            if (c.channel == SessionChannel::fast)
                waitUntil([&] { return rawTexts.size() > i; }, 5s);
        }
        const RemoteInputEvent sentinel = ev(T::keyUp, 0, 0, 254, 0, 0);
        peers->controller->sendText(c.channel, QString::fromUtf8(sentinel.toJsonText()));
        ASSERT_TRUE(
            waitUntil([&] { return !received.empty() && received.back() == sentinel; }, 5s));
        received.pop_back();
        EXPECT_EQ(received, c.expected);
    }
}

TEST_F(TransportTest, DisposeEndsSendingAndReceiving) {
    sender->send(RemoteInputEvent::key(65, true));
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }, 5s));
    receiver->dispose();
    sender->send(RemoteInputEvent::key(65, false));
    ASSERT_TRUE(waitForSeq(2));
    sender->dispose();
    sender->send(RemoteInputEvent::key(66, true));
    peers->controller->sendText(SessionChannel::input,
                                QString::fromUtf8(RemoteInputEvent::key(67, true).toJsonText()));
    ASSERT_TRUE(waitUntil([&] { return rawTexts.size() == 3; }, 5s));
    EXPECT_EQ(received.size(), 1u);
    EXPECT_FALSE(arrived([](const Arrival& a) { return a.event.vkCode() == 66; }));
}

}  // namespace
}  // namespace quorvel
