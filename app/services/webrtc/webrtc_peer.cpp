/*
 * Implements WebRtcPeer on the UI thread over a library peer connection whose work runs on the
 * signaling thread of a PeerContext. Public calls check state first. Then they either post a task
 * through Impl::onSignaling, which resolves a Completion back through the UiBridge, or use a
 * BlockingCall when they need an answer at once. Observer events arrive through PeerEvents in
 * Impl's on* handlers, which update the eight channel slots and emit PeerChannel signals. Every
 * Completion is registered in Impl::pending, so teardown (from dispose() or the destructor) can
 * fail the ones still waiting once channels and connection are closed; initialize() must come
 * before most calls.
 */
#include "webrtc_peer.h"

#include "peer_context.h"
#include "peer_observers.h"
#include "pulse_audio_device.h"
#include "ui_bridge.h"

#include "api/jsep.h"
#include "api/media_stream_interface.h"
#include "api/rtp_transceiver_interface.h"

#include <QCoreApplication>
#include <QJsonValue>

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTimer>

#include <chrono>
#include <vector>

#ifndef QUORVEL_STUN_HOST
#define QUORVEL_STUN_HOST "stun.l.google.com"
#endif

namespace quorvel {

using webrtc_internal::ChannelObserver;
using webrtc_internal::Completion;
using webrtc_internal::PcObserver;
using webrtc_internal::PeerContext;
using webrtc_internal::UiBridge;

namespace {

// Index into the peer's channel table, which is in kSessionChannels order. A value outside the
// enum (a cast gone wrong) is a programming error.
std::size_t slotIndex(SessionChannel channel) {
    // The same kSessionChannels order is used by the constructor to fill the slots, so this index
    // and the PeerChannel in the slot agree.
    const auto i = static_cast<std::size_t>(channel);
    if (i >= kSessionChannels.size()) throw std::invalid_argument("unknown session channel");
    return i;
}

// "urls" may be one string or a list. For example, "stun:h:19302" gives one URL and ["a","b"]
// gives two; an empty list gives none, and initialize then drops that server.
std::vector<std::string> urlsOf(const QVariant& value) {
    std::vector<std::string> urls;
    if (value.typeId() == QMetaType::QString) {
        urls.push_back(value.toString().toStdString());
    } else {
        for (const QVariant& v : value.toList()) urls.push_back(v.toString().toStdString());
    }
    return urls;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// LocalAudioTrack

struct LocalAudioTrack::Impl {
    // Declared first so it is released last: the track's proxy needs the signaling thread.
    std::shared_ptr<PeerContext> context;
    // Once stopped is set, setEnabled and enabled ignore the track, so a stopped track cannot be
    // turned back on.
    rtc::scoped_refptr<webrtc::AudioTrackInterface> track;
    bool stopped = false;
};

void LocalAudioTrack::setEnabled(bool enabled) {
    if (impl_ && !impl_->stopped) impl_->track->set_enabled(enabled);
}

bool LocalAudioTrack::enabled() const {
    return impl_ && !impl_->stopped && impl_->track->enabled();
}

void LocalAudioTrack::stop() {
    if (!impl_) return;
    impl_->track->set_enabled(false);
    impl_->stopped = true;
}

// ---------------------------------------------------------------------------------------------
// WebRtcPeer::Impl: state of the UI thread side.

struct WebRtcPeer::Impl {
    // Per-channel state, touched on the UI thread only.
    struct Slot {
        PeerChannel* stream = nullptr;
        // Set when the channel is bound (host: created; controller: received).
        rtc::scoped_refptr<webrtc::DataChannelInterface> channel;
        std::shared_ptr<ChannelObserver> observer;
        bool everOpened = false;
        // waitUntilOpen() callers not yet released; failed by teardown when it never opens.
        std::vector<Completion<bool>> openWaiters;
        // openNow and closed together drive send(): unbound or still connecting means "not open
        // yet", and closed means "closed".
        bool openNow = false;
        bool closed = false;
    };

    WebRtcPeer* q;
    QList<QVariantMap> iceServers;
    bool loopbackOnly;
    std::shared_ptr<UiBridge> bridge;
    std::shared_ptr<PeerContext> context;
    std::shared_ptr<PcObserver> observer;
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc;
    std::array<Slot, 8> channels;
    // Weak references, so a finished operation is freed by its owner; track() prunes them.
    std::vector<std::weak_ptr<webrtc_internal::PendingOperation>> pending;
    bool disposed = false;
    bool offerAudio = true;  // false only for measurements without the audio transceiver

    Impl(WebRtcPeer* owner, QList<QVariantMap> servers, bool loopback)
        : q(owner),
          iceServers(std::move(servers)),
          loopbackOnly(loopback),
          bridge(std::make_shared<UiBridge>(owner)) {}

    // Also after dispose(): the connection is absent then, and the text is the same.
    void requirePc() const {
        if (!pc) throw WebRtcStateError("WebRtcPeer.initialize() must be called first");
    }

    // Runs f(pc, observer) on the signaling thread, after every task posted before.
    template <typename F>
    void onSignaling(F&& f) {
        // The task captures pc and observer by value, so it keeps them alive even if teardown
        // resets these members before it runs.
        context->signaling()->PostTask(
            [pc = pc, obs = observer, f = std::forward<F>(f)]() mutable { f(pc, obs); });
    }

    Slot& slotOf(SessionChannel channel) { return channels[slotIndex(channel)]; }

    template <typename T>
    Completion<T> track(Completion<T> c) {
        // Drops expired or finished entries before adding one, so the list does not grow with
        // every call.
        std::erase_if(pending, [](const auto& w) {
            auto p = w.lock();
            return !p || p->finished();
        });
        pending.push_back(c.pending());
        return c;
    }

    // --- events from the signaling thread, already on the UI thread ---

    void onBound(int index, rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                 std::shared_ptr<ChannelObserver> obs) {
        // Events posted before the bridge was detached can still arrive after teardown; they are
        // ignored here.
        if (disposed) return;
        Slot& s = channels[static_cast<size_t>(index)];
        s.channel = std::move(channel);
        s.observer = std::move(obs);
        // A rebind starts the slot as not yet open. everOpened stays set, so waiters and opened()
        // are not triggered again.
        s.openNow = false;
        s.closed = false;
    }

    void onChannelState(int index, webrtc::DataChannelInterface::DataState state) {
        if (disposed) return;
        Slot& s = channels[static_cast<size_t>(index)];
        if (state == webrtc::DataChannelInterface::kOpen) {
            s.openNow = true;
            if (!s.everOpened) {
                // everOpened is set and the list moved out before resolving, because resolve()
                // resumes coroutines at once; resumed code sees the slot as opened and cannot
                // touch the list being iterated.
                s.everOpened = true;
                for (const auto& waiter : std::exchange(s.openWaiters, {})) waiter.resolve(true);
                Q_EMIT s.stream->opened();
            }
        } else if (state == webrtc::DataChannelInterface::kClosing ||
                   state == webrtc::DataChannelInterface::kClosed) {
            s.openNow = false;
            s.closed = true;
        }
    }

    void onMessage(int index, const QByteArray& data, bool binary) {
        if (disposed) return;
        PeerChannel* stream = channels[static_cast<size_t>(index)].stream;
        if (binary) {
            Q_EMIT stream->binaryMessage(data);
        } else {
            // Text messages are decoded from UTF-8; binary ones are passed on as received.
            Q_EMIT stream->textMessage(QString::fromUtf8(data));
        }
    }

    void onLocalCandidate(const QJsonObject& candidate) {
        if (!disposed) Q_EMIT q->localCandidate(candidate);
    }

    void onConnectionState(ConnectionState state) {
        if (!disposed) Q_EMIT q->connectionStateChanged(state);
    }

    void send(SessionChannel channel, const QByteArray& bytes, bool binary) {
        Slot& s = slotOf(channel);
        const QString label = channelLabel(channel);
        // Example: a bound slot with openNow false and closed false fails here; with closed true
        // it passes this check and fails the next.
        if (!s.channel || (!s.openNow && !s.closed)) {
            throw WebRtcStateError(
                QStringLiteral("data channel \"%1\" is not open yet").arg(label).toStdString());
        }
        if (s.closed) {
            throw WebRtcStateError(
                QStringLiteral("data channel \"%1\" is closed").arg(label).toStdString());
        }
        // The size is checked before enqueue, so a rejected message is never counted in
        // queuedBytes().
        if (bytes.size() > kMaxMessageSize) {
            throw WebRtcMessageTooLarge(QStringLiteral("message of %1 bytes exceeds the %2-byte "
                                                       "limit of data channel \"%3\"")
                                            .arg(bytes.size())
                                            .arg(kMaxMessageSize)
                                            .arg(label)
                                            .toStdString());
        }
        // Returns at once; the bytes count as queued immediately, which bufferedAmount() and
        // waitForSendBuffer() rely on.
        s.observer->enqueue(s.channel, bytes, binary, context->signaling());
    }

    // Closes everything and releases the library's objects; idempotent.
    void teardown() {
        if (disposed) return;
        disposed = true;
        if (context) {
            // Moving pc out makes requirePc() and isInitialized() see no connection from here on,
            // while the local copy keeps it for the signaling task.
            auto connection = std::move(pc);
            auto obs = observer;
            // After every send already posted: unregister the channel observers, close the
            // channels and the connection. No observer callback runs after this returns.
            context->runAfterPosted([&] {
                if (obs) obs->unbindAll();
                if (connection) connection->Close();
            });
            // The waiters' completions are still in pending, so clearing the list does not lose
            // them; they are failed below.
            for (Slot& s : channels) {
                s.openWaiters.clear();  // failed below with the other pending operations
                s.channel = nullptr;
                s.observer.reset();
                s.openNow = false;
            }
            // Released while context is still held, so the connection's proxy still has its
            // threads.
            connection = nullptr;
            // Let tasks that the close queued run before the last references go.
            context->runAfterPosted([] {});
            observer.reset();
        }
        // Detached only after the close, so no later library event reaches this Impl through the
        // bridge.
        bridge->detach();
        for (auto& w : pending) {
            if (auto p = w.lock(); p && !p->finished()) {
                // Failures go to the application object because the bridge is now detached. They
                // are queued, so awaiting coroutines resume later rather than inside teardown,
                // which may be running from the destructor.
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [p] {
                        p->fail(
                            std::make_exception_ptr(WebRtcStateError("WebRtcPeer was disposed")));
                    },
                    Qt::QueuedConnection);
            }
        }
        pending.clear();
        // Reset last; a LocalAudioTrack may still hold its own reference to the context.
        context.reset();
    }
};

// ---------------------------------------------------------------------------------------------
// Observer callbacks that need the Impl (they run on the UI thread through the bridge).

namespace webrtc_internal {

void PeerEvents::bound(WebRtcPeer::Impl* impl, int index,
                       rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                       std::shared_ptr<ChannelObserver> observer) {
    impl->onBound(index, std::move(channel), std::move(observer));
}
void PeerEvents::channelState(WebRtcPeer::Impl* impl, int index,
                              webrtc::DataChannelInterface::DataState state) {
    impl->onChannelState(index, state);
}
void PeerEvents::message(WebRtcPeer::Impl* impl, int index, const QByteArray& data, bool binary) {
    impl->onMessage(index, data, binary);
}
void PeerEvents::localCandidate(WebRtcPeer::Impl* impl, const QJsonObject& candidate) {
    impl->onLocalCandidate(candidate);
}
void PeerEvents::connectionState(WebRtcPeer::Impl* impl, WebRtcPeer::ConnectionState state) {
    impl->onConnectionState(state);
}

}  // namespace webrtc_internal

// ---------------------------------------------------------------------------------------------
// WebRtcPeer

WebRtcPeer::WebRtcPeer(std::optional<QList<QVariantMap>> iceServers, NetworkScope scope,
                       QObject* parent)
    : QObject(parent) {
    // std::nullopt gives one default STUN server on port 19302, while an explicitly empty list
    // gives none.
    QList<QVariantMap> servers;
    if (iceServers) {
        servers = *iceServers;
    } else {
        servers.append(QVariantMap{
            {QStringLiteral("urls"), QStringLiteral("stun:" QUORVEL_STUN_HOST ":19302")}});
    }
    // Held by shared_ptr so coroutines can copy it and keep the Impl alive past the peer's
    // destruction.
    d = std::make_shared<Impl>(this, std::move(servers), scope == NetworkScope::loopbackOnly);
    for (size_t i = 0; i < d->channels.size(); ++i) {
        // Created before initialize() so messagesOn() works at any time; they are parented to the
        // peer, so Qt deletes them with it.
        d->channels[i].stream = new PeerChannel(kSessionChannels[i], this);
    }
}

WebRtcPeer::~WebRtcPeer() {
    d->teardown();
}

QList<QVariantMap> WebRtcPeer::iceServers() const {
    return d->iceServers;
}

bool WebRtcPeer::isInitialized() const {
    return d->pc != nullptr;
}

void WebRtcPeer::initialize() {
    if (d->disposed) throw WebRtcStateError("WebRtcPeer was disposed");
    // A second call is a no-op once a connection exists.
    if (d->pc) return;
    auto context = PeerContext::create(d->loopbackOnly);
    if (!context) throw WebRtcError("the WebRTC library could not start its factory");

    webrtc::PeerConnectionInterface::RTCConfiguration config;
    config.sdp_semantics = webrtc::SdpSemantics::kUnifiedPlan;
    for (const QVariantMap& entry : d->iceServers) {
        webrtc::PeerConnectionInterface::IceServer server;
        server.urls = urlsOf(entry.value(QStringLiteral("urls")));
        server.username = entry.value(QStringLiteral("username")).toString().toStdString();
        // The "credential" key fills the library's password field.
        server.password = entry.value(QStringLiteral("credential")).toString().toStdString();
        if (!server.urls.empty()) config.servers.push_back(std::move(server));
    }

    auto observer = std::make_shared<PcObserver>(d->bridge, d.get(), context);
    // The dependencies take a raw pointer; d->observer keeps the observer alive.
    webrtc::PeerConnectionDependencies deps(observer.get());
    auto result = context->factory()->CreatePeerConnectionOrError(config, std::move(deps));
    if (!result.ok()) {
        throw WebRtcError(std::string("peer connection refused: ") + result.error().message());
    }
    // Members are set only after success, so a throw leaves the peer uninitialized and
    // initialize() can be retried.
    d->context = std::move(context);
    d->observer = std::move(observer);
    d->pc = result.MoveValue();
}

// The coroutines below keep no reference to the library's objects in their frames: a frame may
// be resumed (and destroyed) after teardown, when the library's threads are gone. The tasks they
// post carry the references instead, and teardown runs every posted task first.

QCoro::Task<QString> WebRtcPeer::createOfferAsHost() {
    auto impl = d;
    impl->requirePc();
    // Registered before the task is posted, so teardown can fail it even if the task never
    // resolves it.
    auto done = impl->track(Completion<QString>());
    impl->onSignaling([done, audio = impl->offerAudio](auto& pc, auto& obs) {
        obs->createHostChannels(pc.get());
        webrtc::RtpTransceiverInit init;
        init.direction = webrtc::RtpTransceiverDirection::kSendRecv;
        // An offer without audio is still a working session: the failure is ignored.
        if (audio) (void)pc->AddTransceiver(cricket::MEDIA_TYPE_AUDIO, init);
        obs->createDescription(pc, /*offer=*/true, done);
    });
    co_return co_await done;
}

// The offer is parsed on the UI thread, so malformed SDP throws synchronously before anything is
// posted.
QCoro::Task<QString> WebRtcPeer::createAnswerFromOffer(QString sdp) {
    auto impl = d;
    impl->requirePc();
    webrtc::SdpParseError error;
    auto desc =
        webrtc::CreateSessionDescription(webrtc::SdpType::kOffer, sdp.toStdString(), &error);
    if (!desc) throw WebRtcError("invalid offer: " + error.description);
    auto done = impl->track(Completion<QString>());
    impl->onSignaling([done, desc = std::move(desc)](auto& pc, auto& obs) mutable {
        // The continuation runs on the signaling thread and captures pc and obs so they outlive
        // the set call.
        obs->setRemoteThen(pc.get(), std::move(desc), [pc, obs, done](webrtc::RTCError error) {
            if (!error.ok()) {
                obs->fail(done, "setting the remote description failed", error);
                return;
            }
            // Receive the host's audio and send ours on the same transceiver.
            for (const auto& t : pc->GetTransceivers()) {
                if (t->receiver()->media_type() != cricket::MEDIA_TYPE_AUDIO) continue;
                if (!t->SetDirectionWithError(webrtc::RtpTransceiverDirection::kSendRecv).ok()) {
                    break;
                }
            }
            obs->createDescription(pc, /*offer=*/false, done);
        });
    });
    co_return co_await done;
}

QCoro::Task<> WebRtcPeer::applyAnswer(QString sdp) {
    auto impl = d;
    impl->requirePc();
    webrtc::SdpParseError error;
    auto desc =
        webrtc::CreateSessionDescription(webrtc::SdpType::kAnswer, sdp.toStdString(), &error);
    if (!desc) throw WebRtcError("invalid answer: " + error.description);
    auto applied = impl->track(Completion<bool>());
    impl->onSignaling([applied, desc = std::move(desc)](auto& pc, auto& obs) mutable {
        obs->setRemoteThen(pc.get(), std::move(desc), [obs, applied](webrtc::RTCError error) {
            if (error.ok()) {
                // Posted because this callback runs on the signaling thread, while Completion is
                // resolved on the UI thread only.
                obs->bridge()->post([applied] { applied.resolve(true); });
            } else {
                obs->fail(applied, "setting the remote description failed", error);
            }
        });
    });
    co_await applied;
}

QCoro::Task<> WebRtcPeer::addRemoteIceCandidate(QJsonObject object) {
    auto impl = d;
    impl->requirePc();
    const QJsonValue candidate = object.value(QStringLiteral("candidate"));
    const QJsonValue mid = object.value(QStringLiteral("sdpMid"));
    const QJsonValue index = object.value(QStringLiteral("sdpMLineIndex"));
    auto nullish = [](const QJsonValue& v) { return v.isNull() || v.isUndefined(); };
    if (!nullish(candidate) && !candidate.isString()) {
        throw std::invalid_argument("ICE candidate: \"candidate\" must be text or null");
    }
    if (!nullish(mid) && !mid.isString()) {
        throw std::invalid_argument("ICE candidate: \"sdpMid\" must be text or null");
    }
    // The index must be a whole number: 3.0 passes because toInt() gives 3. 1.5 fails because
    // toInt() gives 0, which differs from 1.5.
    if (!nullish(index) && !(index.isDouble() && index.toDouble() == index.toInt())) {
        throw std::invalid_argument("ICE candidate: \"sdpMLineIndex\" must be an integer or null");
    }
    const QString line = candidate.toString();
    // An empty candidate only says the remote side has gathered everything.
    if (line.isEmpty()) co_return;

    webrtc::SdpParseError error;
    std::unique_ptr<webrtc::IceCandidateInterface> parsed(webrtc::CreateIceCandidate(
        mid.toString().toStdString(), nullish(index) ? -1 : index.toInt(), line.toStdString(),
        &error));
    if (!parsed) throw WebRtcError("invalid ICE candidate: " + error.description);

    auto added = impl->track(Completion<bool>());
    auto bridge = impl->bridge;
    // The RTCError is reduced to a flag and a string before posting, so the posted functor carries
    // only plain values.
    impl->pc->AddIceCandidate(std::move(parsed), [bridge, added](webrtc::RTCError result) {
        const bool ok = result.ok();
        const std::string message = result.message();
        bridge->post([added, ok, message] {
            if (ok) {
                added.resolve(true);
            } else {
                added.fail(
                    std::make_exception_ptr(WebRtcError("ICE candidate refused: " + message)));
            }
        });
    });
    co_await added;
}

QCoro::Task<QString> WebRtcPeer::createIceRestartOffer() {
    auto impl = d;
    impl->requirePc();
    auto done = impl->track(Completion<QString>());
    impl->onSignaling([done](auto& pc, auto& obs) {
        // Marks ICE for restart, so the offer created next carries new ICE credentials.
        pc->RestartIce();
        obs->createDescription(pc, /*offer=*/true, done);
    });
    co_return co_await done;
}

PeerChannel* WebRtcPeer::messagesOn(SessionChannel channel) const {
    return d->slotOf(channel).stream;
}

QCoro::Task<> WebRtcPeer::waitUntilOpen(SessionChannel channel) {
    auto& slot = d->slotOf(channel);
    // Returns at once if the channel ever opened, even if it has closed since; after dispose() the
    // call throws instead of waiting forever.
    if (slot.everOpened) co_return;
    if (d->disposed) throw WebRtcStateError("WebRtcPeer was disposed");
    auto opened = d->track(Completion<bool>());
    slot.openWaiters.push_back(opened);
    co_await opened;
}

bool WebRtcPeer::isOpen() const {
    // Reports the fast channel only.
    return d->slotOf(SessionChannel::fast).openNow;
}

void WebRtcPeer::sendText(SessionChannel channel, const QString& text) {
    d->send(channel, text.toUtf8(), false);
}

void WebRtcPeer::sendBinary(SessionChannel channel, const QByteArray& bytes) {
    d->send(channel, bytes, true);
}

std::optional<ChannelOptions> WebRtcPeer::channelOptions(SessionChannel channel) const {
    const auto& slot = d->slotOf(channel);
    // nullopt before the channel is bound or after teardown, which clears both channel and
    // context.
    if (!slot.channel || !d->context) return std::nullopt;
    ChannelOptions options;
    auto bound = slot.channel;
    d->context->signaling()->BlockingCall([&] {
        options.ordered = bound->ordered();
        // Optional limits stay at the ChannelOptions defaults when the library reports none.
        if (auto n = bound->maxRetransmitsOpt()) options.maxRetransmits = *n;
        if (auto ms = bound->maxPacketLifeTime()) options.maxPacketLifeTime = *ms;
        options.protocol = QString::fromStdString(bound->protocol());
        options.negotiated = bound->negotiated();
    });
    return options;
}

quint64 WebRtcPeer::bufferedAmount(SessionChannel channel) const {
    const auto& slot = d->slotOf(channel);
    if (!slot.channel || !slot.observer) return 0;
    return slot.observer->queuedBytes();
}

QCoro::Task<> WebRtcPeer::waitForSendBuffer(SessionChannel channel) {
    // Keep the Impl while waiting: the peer may be disposed meanwhile.
    auto impl = d;
    for (;;) {
        const auto& slot = impl->slotOf(channel);
        // The slot is looked up again on each pass. Teardown clears the channel, so disposal also
        // ends the wait; otherwise it polls every 15 ms until the queue is at most
        // kSendBufferLimit.
        if (!slot.channel || slot.closed || !slot.observer) co_return;
        if (slot.observer->queuedBytes() <= kSendBufferLimit) co_return;
        co_await QCoro::sleepFor(std::chrono::milliseconds(15));
    }
}

LocalAudioTrack WebRtcPeer::createMicrophoneTrack() {
    d->requirePc();
    // Probes the sound server first, so a missing server becomes an error here rather than a
    // capture thread that silently ends.
    if (auto problem = webrtc_internal::microphoneProblem()) {
        throw WebRtcError("no microphone: " + *problem);
    }
    auto impl = std::make_shared<LocalAudioTrack::Impl>();
    // The track holds the context so the signaling thread outlives the track's proxy.
    impl->context = d->context;
    auto* factory = d->context->factory();
    auto source = factory->CreateAudioSource(cricket::AudioOptions());
    if (!source) throw WebRtcError("the WebRTC library could not create an audio source");
    impl->track = factory->CreateAudioTrack("microphone", source.get());
    if (!impl->track) throw WebRtcError("the WebRTC library could not create an audio track");
    return LocalAudioTrack(std::move(impl));
}

void WebRtcPeer::addLocalTrack(const LocalAudioTrack& track, const QString& streamId) {
    d->requirePc();
    if (!track.impl() || !track.impl()->track) throw std::invalid_argument("empty audio track");
    auto pc = d->pc;
    auto audio = track.impl()->track;
    const std::string stream = streamId.toStdString();
    std::string failure;
    d->context->signaling()->BlockingCall([&] {
        // The first audio transceiver (such as the host's offered one) takes the track as its
        // sender's track, and streamId is unused then. Only when there is none does AddTrack
        // create one with that stream id.
        for (const auto& t : pc->GetTransceivers()) {
            if (t->receiver()->media_type() != cricket::MEDIA_TYPE_AUDIO) continue;
            if (!t->sender()->SetTrack(audio.get())) failure = "the audio sender refused the track";
            return;
        }
        auto added = pc->AddTrack(audio, {stream});
        if (!added.ok()) failure = added.error().message();
    });
    if (!failure.empty()) throw WebRtcError("cannot attach the microphone: " + failure);
}

void WebRtcPeer::removeLocalAudio() {
    // No-op before initialize() or after teardown. Every audio sender loses its track, but the
    // transceivers stay.
    if (!d->pc) return;
    auto pc = d->pc;
    d->context->signaling()->BlockingCall([&] {
        for (const auto& t : pc->GetTransceivers()) {
            if (t->receiver()->media_type() == cricket::MEDIA_TYPE_AUDIO) {
                t->sender()->SetTrack(nullptr);
            }
        }
    });
}

QCoro::Task<AudioRtpStats> WebRtcPeer::audioStats() {
    // Before initialize() or after teardown, zeroed stats are returned without asking the library.
    if (!d->pc) co_return AudioRtpStats{};
    auto done = d->track(Completion<AudioRtpStats>());
    // The collector is reference-counted; the library keeps it until it delivers the report, and
    // it then resolves done through the bridge.
    d->pc->GetStats(
        rtc::make_ref_counted<webrtc_internal::AudioStatsCollector>(d->bridge, done).get());
    co_return co_await done;
}

std::optional<QString> WebRtcPeer::securityCode() const {
    if (!d->pc) return std::nullopt;
    try {
        std::string local;
        std::string remote;
        auto pc = d->pc;
        d->context->signaling()->BlockingCall([&] {
            if (auto* l = pc->local_description()) l->ToString(&local);
            if (auto* r = pc->remote_description()) r->ToString(&remote);
        });
        auto a = fingerprintOf(QString::fromStdString(local));
        auto b = fingerprintOf(QString::fromStdString(remote));
        // nullopt until both descriptions are set and each carries an a=fingerprint line; any
        // exception also yields nullopt.
        if (!a || !b) return std::nullopt;
        return securityCodeFor(*a, *b);
    } catch (...) {
        return std::nullopt;
    }
}

namespace webrtc_internal {

void createExtraChannelForTest(WebRtcPeer& peer, const QString& label) {
    auto* d = peer.d.get();
    d->requirePc();
    auto pc = d->pc;
    d->context->signaling()->BlockingCall([&] {
        webrtc::DataChannelInit init;
        // The result is ignored; the channel is only meant to appear on the remote side.
        init.protocol = "sctp";
        (void)pc->CreateDataChannelOrError(label.toStdString(), &init);
    });
}

void setOfferAudioForTest(WebRtcPeer& peer, bool withAudio) {
    peer.d->offerAudio = withAudio;
}

}  // namespace webrtc_internal

QCoro::Task<> WebRtcPeer::dispose() {
    try {
        // teardown() runs synchronously, so everything is released before the task's first
        // co_return.
        d->teardown();
    } catch (...) {
        // Closing is best effort; a failure here must not keep the session from ending.
    }
    co_return;
}

}  // namespace quorvel
