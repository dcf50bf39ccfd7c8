#pragma once

// Observers that the WebRTC library calls on its signaling thread. Each copies what it needs and
// posts it to the peer's thread through the UiBridge; none of them touches the peer's state.
// Internal to quorvel_webrtc.

#include "peer_context.h"
#include "ui_bridge.h"
#include "webrtc_peer.h"

#include "api/data_channel_interface.h"
#include "api/jsep.h"
#include "api/peer_connection_interface.h"
#include "api/stats/rtc_stats_collector_callback.h"
#include "rtc_base/thread.h"

#include <QByteArray>
#include <QJsonObject>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

namespace quorvel::webrtc_internal {

class ChannelObserver;

// The peer's handlers for posted events (defined beside WebRtcPeer::Impl). Called on the UI
// thread only, from functors that the bridge delivered.
struct PeerEvents {
    static void bound(WebRtcPeer::Impl* impl, int index,
                      rtc::scoped_refptr<webrtc::DataChannelInterface> channel,
                      std::shared_ptr<ChannelObserver> observer);
    static void channelState(WebRtcPeer::Impl* impl, int index,
                             webrtc::DataChannelInterface::DataState state);
    static void message(WebRtcPeer::Impl* impl, int index, const QByteArray& data, bool binary);
    static void localCandidate(WebRtcPeer::Impl* impl, const QJsonObject& candidate);
    static void connectionState(WebRtcPeer::Impl* impl, WebRtcPeer::ConnectionState state);
};

// One bound data channel. Registered with the channel on the signaling thread and unregistered
// there before the channel is released. The queue counters are read on the UI thread.
class ChannelObserver : public webrtc::DataChannelObserver,
                        public std::enable_shared_from_this<ChannelObserver> {
public:
    ChannelObserver(std::shared_ptr<UiBridge> bridge, WebRtcPeer::Impl* impl, int index,
                    webrtc::DataChannelInterface* channel);

    // Signaling thread.
    void OnStateChange() override;
    void OnMessage(const webrtc::DataBuffer& buffer) override;
    void OnBufferedAmountChange(uint64_t sentDataSize) override;

    // UI thread: counts the message as queued at once and hands it to the channel on the
    // signaling thread, in call order, without waiting for it.
    void enqueue(rtc::scoped_refptr<webrtc::DataChannelInterface> channel, const QByteArray& bytes,
                 bool binary, rtc::Thread* signaling);
    // Any thread: bytes posted but not yet handed over, plus the channel's own queue as last seen.
    quint64 queuedBytes() const { return posted_.load() + stackBuffered_.load(); }

private:
    std::shared_ptr<UiBridge> bridge_;
    WebRtcPeer::Impl* impl_;  // dereferenced only inside functors run by the bridge
    int index_;
    webrtc::DataChannelInterface* channel_;  // kept alive by PcObserver's binding
    std::atomic<quint64> posted_{0};
    std::atomic<quint64> stackBuffered_{0};
    std::atomic<bool> warnedSendFailure_{false};
};

// The connection's observer. Also owns, on the signaling thread, the table of bound channels:
// it is the one place that knows which observers are registered, so teardown can unregister
// every one of them even while a binding is still on its way to the UI thread.
class PcObserver : public webrtc::PeerConnectionObserver,
                   public std::enable_shared_from_this<PcObserver> {
public:
    // context: every channel reference this observer posts to the UI thread holds it, so such
    // a reference is always released while the library's threads still run. Held weakly here:
    // this observer may be released on the signaling thread, which must never be the place
    // where the context (and with it that thread) ends.
    PcObserver(std::shared_ptr<UiBridge> bridge, WebRtcPeer::Impl* impl,
               std::shared_ptr<PeerContext> context);

    // Signaling thread (library callbacks).
    void OnSignalingChange(webrtc::PeerConnectionInterface::SignalingState) override {}
    void OnDataChannel(rtc::scoped_refptr<webrtc::DataChannelInterface> channel) override;
    void OnIceGatheringChange(webrtc::PeerConnectionInterface::IceGatheringState) override {}
    void OnIceCandidate(const webrtc::IceCandidateInterface* candidate) override;
    void OnConnectionChange(webrtc::PeerConnectionInterface::PeerConnectionState state) override;

    // Signaling thread (our tasks).
    // Creates the eight channels in label order with their delivery options; once only.
    void createHostChannels(webrtc::PeerConnectionInterface* pc);
    // Unregisters and closes every bound channel and forgets them.
    void unbindAll();
    // Create an offer or answer, set it as local description, resolve with its SDP text.
    void createDescription(rtc::scoped_refptr<webrtc::PeerConnectionInterface> pc, bool offer,
                           Completion<QString> done);
    // Sets the remote description, then calls then(error) on the signaling thread.
    void setRemoteThen(webrtc::PeerConnectionInterface* pc,
                       std::unique_ptr<webrtc::SessionDescriptionInterface> desc,
                       std::function<void(webrtc::RTCError)> then);
    // Fails a completion on the UI thread with the library's error.
    template <typename T>
    void fail(const Completion<T>& done, const char* what, const webrtc::RTCError& error) {
        auto e = std::make_exception_ptr(WebRtcError(std::string(what) + ": " + error.message()));
        bridge_->post([done, e] { done.fail(e); });
    }

    const std::shared_ptr<UiBridge>& bridge() const { return bridge_; }

private:
    struct Binding {
        rtc::scoped_refptr<webrtc::DataChannelInterface> channel;
        std::shared_ptr<ChannelObserver> observer;
    };
    void bind(int index, rtc::scoped_refptr<webrtc::DataChannelInterface> channel);

    std::shared_ptr<UiBridge> bridge_;
    WebRtcPeer::Impl* impl_;
    std::weak_ptr<PeerContext> context_;
    std::array<Binding, 8> bindings_;  // signaling thread only
    bool hostChannelsCreated_ = false;
};

// Sums the audio RTP counters of one stats report.
class AudioStatsCollector : public webrtc::RTCStatsCollectorCallback {
public:
    AudioStatsCollector(std::shared_ptr<UiBridge> bridge, Completion<AudioRtpStats> done)
        : bridge_(std::move(bridge)), done_(std::move(done)) {}
    void OnStatsDelivered(const rtc::scoped_refptr<const webrtc::RTCStatsReport>& report) override;

private:
    std::shared_ptr<UiBridge> bridge_;
    Completion<AudioRtpStats> done_;
};

}  // namespace quorvel::webrtc_internal
