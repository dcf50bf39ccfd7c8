/*
 * Bridges the WebRTC library's callbacks into the app. Each observer copies what it needs out of
 * the library's call and posts it through UiBridge to PeerEvents, which handles it on the UI
 * thread against the peer's Impl. PcObserver keeps one binding per session channel, indexed by the
 * channel's enum value. It creates the host's channels, accepts the remote side's channels by
 * label, and chains description creation to SetLocalObserver, so one Completion resolves with the
 * SDP text. ChannelObserver counts the bytes waiting to be sent, and AudioStatsCollector totals
 * the audio RTP counters from a stats report.
 */
#include "peer_observers.h"

#include "api/stats/rtc_stats_report.h"
#include "api/stats/rtcstats_objects.h"

#include <QDebug>

namespace quorvel::webrtc_internal {
namespace {

// Index into the channel table (kSessionChannels order); -1 for a label that is not ours.
int indexOfLabel(const std::string& label) {
    // The SessionChannel value, cast to int, is the slot in bindings_.
    const auto channel = channelFromLabel(QString::fromStdString(label));
    return channel ? static_cast<int>(*channel) : -1;
}

WebRtcPeer::ConnectionState toState(webrtc::PeerConnectionInterface::PeerConnectionState s) {
    using S = webrtc::PeerConnectionInterface::PeerConnectionState;
    switch (s) {
        case S::kNew:
            return WebRtcPeer::ConnectionState::new_;
        case S::kConnecting:
            return WebRtcPeer::ConnectionState::connecting;
        case S::kConnected:
            return WebRtcPeer::ConnectionState::connected;
        case S::kDisconnected:
            return WebRtcPeer::ConnectionState::disconnected;
        case S::kFailed:
            return WebRtcPeer::ConnectionState::failed;
        case S::kClosed:
            return WebRtcPeer::ConnectionState::closed;
    }
    // Reached only for a value outside the enumeration, which is reported as a failure.
    return WebRtcPeer::ConnectionState::failed;
}

// The message reads, for example, "creating the description failed: <library message>". It is
// wrapped as an exception_ptr so a posted lambda can carry it by value to Completion::fail.
std::exception_ptr stackError(const char* what, const webrtc::RTCError& error) {
    return std::make_exception_ptr(WebRtcError(std::string(what) + ": " + error.message()));
}

// Sets the created description as local description and answers with its SDP text.
class SetLocalObserver : public webrtc::SetLocalDescriptionObserverInterface {
public:
    SetLocalObserver(rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc,
                     std::shared_ptr<UiBridge> bridge, Completion<QString> done)
        : pc_(std::move(pc)), bridge_(std::move(bridge)), done_(std::move(done)) {}

    void OnSetLocalDescriptionComplete(webrtc::RTCError error) override {
        if (!error.ok()) {
            // The copies of done_ and the error travel inside the event, because the library may
            // release this ref-counted observer before the UI thread runs it.
            bridge_->post([done = done_, e = stackError("setting the local description failed",
                                                        error)] { done.fail(e); });
            return;
        }
        std::string sdp;
        // If there is no local description, the Completion resolves with an empty string.
        if (const auto* desc = pc_->local_description()) desc->ToString(&sdp);
        bridge_->post([done = done_, text = QString::fromStdString(sdp)] { done.resolve(text); });
    }

private:
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc_;
    std::shared_ptr<UiBridge> bridge_;
    Completion<QString> done_;
};

class CreateObserver : public webrtc::CreateSessionDescriptionObserver {
public:
    CreateObserver(rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc,
                   std::shared_ptr<UiBridge> bridge, Completion<QString> done)
        : pc_(std::move(pc)), bridge_(std::move(bridge)), done_(std::move(done)) {}

    // SetLocalDescription takes ownership of desc. The same Completion passes on to
    // SetLocalObserver, so the caller learns the result only after the description is both created
    // and set.
    void OnSuccess(webrtc::SessionDescriptionInterface* desc) override {
        pc_->SetLocalDescription(std::unique_ptr<webrtc::SessionDescriptionInterface>(desc),
                                 rtc::make_ref_counted<SetLocalObserver>(pc_, bridge_, done_));
    }
    void OnFailure(webrtc::RTCError error) override {
        bridge_->post([done = done_, e = stackError("creating the description failed", error)] {
            done.fail(e);
        });
    }

private:
    rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc_;
    std::shared_ptr<UiBridge> bridge_;
    Completion<QString> done_;
};

class SetRemoteObserver : public webrtc::SetRemoteDescriptionObserverInterface {
public:
    explicit SetRemoteObserver(std::function<void(webrtc::RTCError)> then)
        : then_(std::move(then)) {}
    // Nothing is posted here: the callback gets the error on the library's thread and decides for
    // itself where to go next.
    void OnSetRemoteDescriptionComplete(webrtc::RTCError error) override {
        then_(std::move(error));
    }

private:
    std::function<void(webrtc::RTCError)> then_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

ChannelObserver::ChannelObserver(std::shared_ptr<UiBridge> bridge, WebRtcPeer::Impl* impl,
                                 int index, webrtc::DataChannelInterface* channel)
    : bridge_(std::move(bridge)), impl_(impl), index_(index), channel_(channel) {}

void ChannelObserver::OnStateChange() {
    // The state is read now and carried by value, since the channel may have moved on by the time
    // the UI thread runs the event.
    const auto state = channel_->state();
    bridge_->post(
        [impl = impl_, index = index_, state] { PeerEvents::channelState(impl, index, state); });
}

void ChannelObserver::OnMessage(const webrtc::DataBuffer& buffer) {
    // The buffer belongs to the library and is gone after this returns: copy it.
    QByteArray data(reinterpret_cast<const char*>(buffer.data.cdata()),
                    static_cast<qsizetype>(buffer.data.size()));
    // The binary flag is copied with the bytes, so text and binary messages stay apart on the UI
    // side.
    bridge_->post([impl = impl_, index = index_, data = std::move(data), binary = buffer.binary] {
        PeerEvents::message(impl, index, data, binary);
    });
}

void ChannelObserver::OnBufferedAmountChange(uint64_t) {
    // Fires inside Send() too: only record the new value, never send from here.
    stackBuffered_ = channel_->buffered_amount();
}

void ChannelObserver::enqueue(rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                              const QByteArray& bytes, bool binary, rtc::Thread* signaling) {
    // posted_ counts bytes handed to the signaling thread but not yet given to Send. For example,
    // a 1000-byte message raises it by 1000 here and lowers it by 1000 once the task has run.
    // Together with stackBuffered_, it gives the amount still waiting to be sent.
    const auto size = static_cast<quint64>(bytes.size());
    posted_ += size;
    // shared_from_this keeps this observer alive until the task runs, even after its binding has
    // been dropped.
    signaling->PostTask([self = shared_from_this(), channel = std::move(channel), bytes, binary,
                         size] {
        const bool sent = channel->Send(webrtc::DataBuffer(
            rtc::CopyOnWriteBuffer(bytes.constData(), static_cast<size_t>(bytes.size())), binary));
        self->stackBuffered_ = channel->buffered_amount();
        self->posted_ -= size;
        // The exchange lets only the first failed send on this channel log a warning; later drops
        // stay silent.
        if (!sent && !self->warnedSendFailure_.exchange(true)) {
            qWarning().noquote() << "Quorvel: data channel"
                                 << QString::fromStdString(channel->label())
                                 << "dropped a message (channel closed or its queue full)";
        }
    });
}

// ---------------------------------------------------------------------------------------------

PcObserver::PcObserver(std::shared_ptr<UiBridge> bridge, WebRtcPeer::Impl* impl,
                       std::shared_ptr<PeerContext> context)
    : bridge_(std::move(bridge)), impl_(impl), context_(std::move(context)) {}

void PcObserver::OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
    const int index = indexOfLabel(channel->label());
    // A label outside the session's table is not ours: neither stored nor routed.
    if (index < 0 || bindings_[static_cast<size_t>(index)].channel) return;
    bind(index, std::move(channel));
}

void PcObserver::OnIceCandidate(const webrtc::IceCandidateInterface* candidate) {
    std::string line;
    // Candidates that cannot be written as text are dropped rather than sent empty.
    if (!candidate || !candidate->ToString(&line) || line.empty()) return;
    QJsonObject object{{QStringLiteral("candidate"), QString::fromStdString(line)},
                       {QStringLiteral("sdpMid"), QString::fromStdString(candidate->sdp_mid())},
                       {QStringLiteral("sdpMLineIndex"), candidate->sdp_mline_index()}};
    bridge_->post([impl = impl_, object] { PeerEvents::localCandidate(impl, object); });
}

void PcObserver::OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) {
    bridge_->post([impl = impl_, s = toState(state)] { PeerEvents::connectionState(impl, s); });
}

void PcObserver::createHostChannels(webrtc::PeerConnectionInterface* pc) {
    // Repeated calls create nothing, so each channel is created at most once per observer.
    if (hostChannelsCreated_) return;
    hostChannelsCreated_ = true;
    for (SessionChannel channel : kSessionChannels) {
        webrtc::DataChannelInit init;
        init.protocol = "sctp";
        init.negotiated = false;
        // The fast channel is unordered and never retransmits, so a lost message is dropped
        // instead of holding back later ones. Every other channel is ordered.
        if (channel == SessionChannel::fast) {
            init.ordered = false;
            init.maxRetransmits = 0;
        } else {
            init.ordered = true;
        }
        const QString label = channelLabel(channel);
        auto created = pc->CreateDataChannelOrError(label.toStdString(), &init);
        // A channel that fails is logged and skipped: its slot stays empty, and the remaining
        // channels are still created.
        if (!created.ok()) {
            qWarning().noquote() << "Quorvel: data channel" << label
                                 << "could not be created:" << created.error().message();
            continue;
        }
        bind(static_cast<int>(channel), created.MoveValue());
    }
}

void PcObserver::bind(int index, rtc::scoped_refptr<webrtc::DataChannelInterface> channel) {
    // The observer keeps only a raw channel pointer, while the binding holds the reference that
    // keeps the channel alive.
    auto observer = std::make_shared<ChannelObserver>(bridge_, impl_, index, channel.get());
    bindings_[static_cast<size_t>(index)] = {channel, observer};
    // Order of the posts: bound, then open (when handed over already open), then any messages
    // the channel queued before it had an observer (delivered inside RegisterObserver).
    // The event may be destroyed undelivered after the peer was torn down: it holds the
    // context so the channel's proxy is still released while the library's threads run.
    struct ChannelRef {
        std::shared_ptr<PeerContext> context;  // declared first: released last
        rtc::scoped_refptr<webrtc::DataChannelInterface> channel;
    };
    // context_ is weak. If the context is already gone, lock() yields null and the event holds no
    // context.
    bridge_->post([impl = impl_, index, ref = ChannelRef{context_.lock(), channel}, observer] {
        PeerEvents::bound(impl, index, ref.channel, observer);
    });
    const auto state = channel->state();
    if (state == webrtc::DataChannelInterface::kOpen) {
        bridge_->post(
            [impl = impl_, index, state] { PeerEvents::channelState(impl, index, state); });
    }
    // Registration comes last, so the messages it delivers queue behind the bound and open events
    // posted above.
    channel->RegisterObserver(observer.get());
}

void PcObserver::unbindAll() {
    for (Binding& b : bindings_) {
        if (!b.channel) continue;
        // The observer is unregistered before Close, so the closing state change reaches no
        // observer. Resetting the slot drops both the channel reference and the observer.
        b.channel->UnregisterObserver();
        b.channel->Close();
        b = Binding{};
    }
}

void PcObserver::createDescription(rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc,
                                   bool offer, Completion<QString> done) {
    // The observer owns the Completion, and either OnSuccess or OnFailure ends it.
    auto observer = rtc::make_ref_counted<CreateObserver>(pc, bridge_, std::move(done));
    const webrtc::PeerConnectionInterface::RTCOfferAnswerOptions options;
    if (offer) {
        pc->CreateOffer(observer.get(), options);
    } else {
        pc->CreateAnswer(observer.get(), options);
    }
}

void PcObserver::setRemoteThen(webrtc::PeerConnectionInterface* pc,
                               std::unique_ptr<webrtc::SessionDescriptionInterface> desc,
                               std::function<void(webrtc::RTCError)> then) {
    pc->SetRemoteDescription(std::move(desc),
                             rtc::make_ref_counted<SetRemoteObserver>(std::move(then)));
}

// ---------------------------------------------------------------------------------------------

void AudioStatsCollector::OnStatsDelivered(
    const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) {
    AudioRtpStats stats;
    // Totals run over all audio streams in the report, and non-audio streams and undefined fields
    // are skipped. For example, two outbound audio streams that sent 10 and 5 packets give
    // packetsSent 15.
    for (const auto* out : report->GetStatsOfType<webrtc::RTCOutboundRTPStreamStats>()) {
        if (!out->kind.is_defined() || *out->kind != "audio") continue;
        if (out->packets_sent.is_defined()) stats.packetsSent += *out->packets_sent;
        if (out->bytes_sent.is_defined()) stats.bytesSent += *out->bytes_sent;
    }
    for (const auto* in : report->GetStatsOfType<webrtc::RTCInboundRTPStreamStats>()) {
        if (!in->kind.is_defined() || *in->kind != "audio") continue;
        if (in->packets_received.is_defined()) stats.packetsReceived += *in->packets_received;
        if (in->bytes_received.is_defined()) stats.bytesReceived += *in->bytes_received;
        if (in->total_audio_energy.is_defined()) {
            stats.totalAudioEnergyReceived += *in->total_audio_energy;
        }
    }
    // The totals are resolved on the UI thread through the bridge, not on the library's thread
    // that delivered the report.
    bridge_->post([done = done_, stats] { done.resolve(stats); });
}

}  // namespace quorvel::webrtc_internal
