#include "peer_context.h"

#include "pulse_audio_device.h"

#include "api/audio_codecs/builtin_audio_decoder_factory.h"
#include "api/audio_codecs/builtin_audio_encoder_factory.h"
#include "api/create_peerconnection_factory.h"
#include "api/video_codecs/builtin_video_decoder_factory.h"
#include "api/video_codecs/builtin_video_encoder_factory.h"
#include "rtc_base/event.h"
#include "rtc_base/logging.h"
#include "rtc_base/network_constants.h"

#include <mutex>

namespace quorvel::webrtc_internal {

std::shared_ptr<PeerContext> PeerContext::create(bool loopbackOnly) {
    // The library logs every step to stderr, even a normal close at its error level. The app
    // keeps no log and writes nothing of its own work to the debug output: silence it.
    static std::once_flag quiet;
    std::call_once(quiet, [] {
        rtc::LogMessage::LogToDebug(rtc::LS_NONE);
        rtc::LogMessage::LogTimestamps(false);
    });
    std::shared_ptr<PeerContext> ctx(new PeerContext);
    ctx->network_ = rtc::Thread::CreateWithSocketServer();
    ctx->worker_ = rtc::Thread::Create();
    ctx->signaling_ = rtc::Thread::Create();
    ctx->network_->SetName("webrtc-net", nullptr);
    ctx->worker_->SetName("webrtc-work", nullptr);
    ctx->signaling_->SetName("webrtc-signal", nullptr);
    if (!ctx->network_->Start() || !ctx->worker_->Start() || !ctx->signaling_->Start()) {
        return nullptr;
    }

    auto adm = ctx->worker_->BlockingCall([] {
        return rtc::scoped_refptr<webrtc::AudioDeviceModule>(
            rtc::make_ref_counted<PulseAudioDeviceModule>());
    });
    ctx->factory_ = webrtc::CreatePeerConnectionFactory(
        ctx->network_.get(), ctx->worker_.get(), ctx->signaling_.get(), adm,
        webrtc::CreateBuiltinAudioEncoderFactory(), webrtc::CreateBuiltinAudioDecoderFactory(),
        webrtc::CreateBuiltinVideoEncoderFactory(), webrtc::CreateBuiltinVideoDecoderFactory(),
        nullptr, nullptr);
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
    if (worker_) worker_->Stop();
    if (network_) network_->Stop();
}

}  // namespace quorvel::webrtc_internal
