#include "peer_context.h"

#include "pulse_audio_device.h"

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/call/call_factory_interface.h"
#include "api/rtc_event_log/rtc_event_log_factory.h"
#include "api/task_queue/default_task_queue_factory.h"
#include "api/transport/field_trial_based_config.h"
#include "api/transport/goog_cc_factory.h"
#include "api/transport/sctp_transport_factory_interface.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "media/engine/webrtc_media_engine.h"
#include "media/sctp/dcsctp_transport.h"
#include "modules/audio_processing/include/audio_processing.h"
#include "net/dcsctp/public/dcsctp_socket_factory.h"
#include "rtc_base/event.h"
#include "rtc_base/logging.h"
#include "rtc_base/network_constants.h"
#include "system_wrappers/include/clock.h"
#include "system_wrappers/include/field_trial.h"

#include <mutex>

namespace quorvel::webrtc_internal {

namespace {

// The library's congestion controller, woken less often. It paces RTP media, and a session's
// only RTP is the voice call's audio, which it neither paces nor limits; its default 25 ms tick
// (forty wake-ups a second on a thread of its own, for as long as the audio transceiver exists)
// was a third of an idle session's CPU. The data channels have SCTP's own congestion control.
class SlowTickCongestionControl : public webrtc::GoogCcNetworkControllerFactory {
public:
    static constexpr int kTickMs = 250;
    webrtc::TimeDelta GetProcessInterval() const override {
        return webrtc::TimeDelta::Millis(kTickMs);
    }
};

// The library's settings as usual, but packets are sent from the worker thread, which is the
// network thread here: the library's per-packet bookkeeping then runs where the packet is sent
// instead of waking a thread of its own for every datagram (thousands a second while the
// picture scrolls), and its pacer and timers share one thread's wake-ups. The library takes a
// congestion controller handed to it only when told to: without that switch the controller
// above is never asked and the default 25 ms tick runs.
class PeerTrials : public webrtc::FieldTrialBasedConfig {
public:
    std::string Lookup(absl::string_view key) const override {
        if (key == "WebRTC-SendPacketsOnWorkerThread") return "Enabled";
        if (key == "WebRTC-Bwe-InjectedCongestionController") return "Enabled";
        return webrtc::FieldTrialBasedConfig::Lookup(key);
    }
};

// The library's data channel transport, with the wait between retransmissions of a lost packet
// held at one second instead of doubling without end. A lost packet waits one retransmission
// time-out (about 0.6 s on a 200 ms round trip) and is sent again; when that copy is lost as well
// the library would wait twice as long, then four times, so two losses in a row cost a frame
// two seconds. The first time-out keeps the library's estimate from the round trips measured,
// which allows for peers that delay their acknowledgements, and nothing a peer must speak
// changes. Retrying every second, a retransmission count would run out within seconds of a
// network outage; the association gives up on no count (the session's link supervision
// decides when a link is lost, as before).
class BoundedBackoffSocketFactory : public dcsctp::DcSctpSocketFactory {
public:
    static constexpr int kMaxBackoffMs = 1'000;
    std::unique_ptr<dcsctp::DcSctpSocketInterface> Create(
        absl::string_view logPrefix, dcsctp::DcSctpSocketCallbacks& callbacks,
        std::unique_ptr<dcsctp::PacketObserver> observer,
        const dcsctp::DcSctpOptions& options) override {
        dcsctp::DcSctpOptions bounded = options;
        bounded.max_timer_backoff_duration = dcsctp::DurationMs(kMaxBackoffMs);
        bounded.max_retransmissions = absl::nullopt;
        return dcsctp::DcSctpSocketFactory::Create(logPrefix, callbacks, std::move(observer),
                                                   bounded);
    }
};

class BoundedBackoffSctpFactory : public webrtc::SctpTransportFactoryInterface {
public:
    explicit BoundedBackoffSctpFactory(rtc::Thread* network) : network_(network) {}
    std::unique_ptr<cricket::SctpTransportInternal> CreateSctpTransport(
        rtc::PacketTransportInternal* transport) override {
        return std::make_unique<webrtc::DcSctpTransport>(
            network_, transport, webrtc::Clock::GetRealTimeClock(),
            std::make_unique<BoundedBackoffSocketFactory>());
    }

private:
    rtc::Thread* network_;
};

// Settings the library reads only from its process-wide list. The receiver of RTP (the voice
// call's audio) reports what arrived four times a second instead of up to twenty: audio needs no
// faster feedback, and the report's timer otherwise wakes the network thread twenty times a
// second for as long as a session lasts, audio or not. The list must outlive every peer.
constexpr char kProcessTrials[] =
    "WebRTC-Bwe-TransportWideFeedbackIntervals/min:250ms,max:250ms,def:250ms/";

}  // namespace

std::shared_ptr<PeerContext> PeerContext::create(bool loopbackOnly) {
    // The library logs every step to stderr, even a normal close at its error level. The app
    // keeps no log and writes nothing of its own work to the debug output: silence it.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        rtc::LogMessage::LogToDebug(rtc::LS_NONE);
        rtc::LogMessage::LogTimestamps(false);
        webrtc::field_trial::InitFieldTrialsFromString(kProcessTrials);
    });
    std::shared_ptr<PeerContext> ctx(new PeerContext);
    // One thread is the library's network and worker thread (see PeerTrials).
    ctx->network_ = rtc::Thread::CreateWithSocketServer();
    ctx->signaling_ = rtc::Thread::Create();
    ctx->network_->SetName("webrtc-net", nullptr);
    ctx->signaling_->SetName("webrtc-signal", nullptr);
    if (!ctx->network_->Start() || !ctx->signaling_->Start()) return nullptr;

    auto adm = ctx->network_->BlockingCall([] {
        return rtc::scoped_refptr<webrtc::AudioDeviceModule>(
            rtc::make_ref_counted<PulseAudioDeviceModule>());
    });
    // What CreatePeerConnectionFactory assembles, with the congestion controller above.
    webrtc::PeerConnectionFactoryDependencies deps;
    deps.network_thread = ctx->network_.get();
    deps.worker_thread = ctx->network_.get();
    deps.signaling_thread = ctx->signaling_.get();
    deps.socket_factory = ctx->network_->socketserver();
    deps.trials = std::make_unique<PeerTrials>();
    deps.task_queue_factory = webrtc::CreateDefaultTaskQueueFactory(deps.trials.get());
    deps.call_factory = webrtc::CreateCallFactory();
    deps.event_log_factory =
        std::make_unique<webrtc::RtcEventLogFactory>(deps.task_queue_factory.get());
    deps.network_controller_factory = std::make_unique<SlowTickCongestionControl>();
    deps.sctp_factory = std::make_unique<BoundedBackoffSctpFactory>(ctx->network_.get());
    cricket::MediaEngineDependencies media;
    media.task_queue_factory = deps.task_queue_factory.get();
    media.adm = adm;
    media.audio_encoder_factory = webrtc::CreateBuiltinAudioEncoderFactory();
    media.audio_decoder_factory = webrtc::CreateBuiltinAudioDecoderFactory();
    media.audio_processing = webrtc::AudioProcessingBuilder().Create();
    media.video_encoder_factory = webrtc::CreateBuiltinVideoEncoderFactory();
    media.video_decoder_factory = webrtc::CreateBuiltinVideoDecoderFactory();
    media.trials = deps.trials.get();
    deps.media_engine = cricket::CreateMediaEngine(std::move(media));
    ctx->factory_ = webrtc::CreateModularPeerConnectionFactory(std::move(deps));
    if (!ctx->factory_) return nullptr;

    webrtc::PeerConnectionFactoryInterface::Options options;
    if (loopbackOnly) {
        // Every adapter type but loopback. (Adapters of unknown type cannot be masked; the tests
        // check that every gathered candidate is a loopback address.)
        options.network_ignore_mask = rtc::ADAPTER_TYPE_ETHERNET | rtc::ADAPTER_TYPE_WIFI |
                                      rtc::ADAPTER_TYPE_CELLULAR | rtc::ADAPTER_TYPE_VPN |
                                      rtc::ADAPTER_TYPE_ANY | rtc::ADAPTER_TYPE_CELLULAR_2G |
                                      rtc::ADAPTER_TYPE_CELLULAR_3G |
                                      rtc::ADAPTER_TYPE_CELLULAR_4G | rtc::ADAPTER_TYPE_CELLULAR_5G;
    }
    ctx->factory_->SetOptions(options);
    return ctx;
}

PeerContext::~PeerContext() {
    // The factory's proxy is released on the signaling thread, so the threads must still run.
    factory_ = nullptr;
    if (signaling_) signaling_->Stop();
    if (network_) network_->Stop();
}

}  // namespace quorvel::webrtc_internal
