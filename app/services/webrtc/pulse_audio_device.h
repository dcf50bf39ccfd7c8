#pragma once

// The WebRTC library's packaged audio device module is a dummy; this one records from the
// default PulseAudio source and plays to the default sink. Internal to quorvel_webrtc.

#include "modules/audio_device/include/audio_device_default.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace quorvel::webrtc_internal {

// Opens the default PulseAudio source for a moment, as a browser does when it is asked for the
// microphone; answers why it cannot be used, or none when it can. Any thread.
std::optional<std::string> microphoneProblem();

// Mono 16-bit PCM at 48 kHz in 10 ms blocks, which is what the voice engine works in anyway.
//
// Threads: the voice engine calls the control methods on its worker thread. Capture and playout
// each run on a thread of their own ("pa-capture", "pa-playout") that exists between Start* and
// Stop*; each is paced by the sound server (blocking reads/writes of one 10 ms block).
// Without a sound server both threads end at once and the peer carries no audio; this is said
// once per process in the debug output.
class PulseAudioDeviceModule
    : public webrtc::webrtc_impl::AudioDeviceModuleDefault<webrtc::AudioDeviceModule> {
public:
    PulseAudioDeviceModule() = default;
    ~PulseAudioDeviceModule() override;

    int32_t RegisterAudioCallback(webrtc::AudioTransport* transport) override;
    int32_t Terminate() override;

    int32_t PlayoutIsAvailable(bool* available) override;
    int32_t InitPlayout() override;
    bool PlayoutIsInitialized() const override;
    int32_t StartPlayout() override;
    int32_t StopPlayout() override;
    bool Playing() const override;

    int32_t RecordingIsAvailable(bool* available) override;
    int32_t InitRecording() override;
    bool RecordingIsInitialized() const override;
    int32_t StartRecording() override;
    int32_t StopRecording() override;
    bool Recording() const override;

    int32_t PlayoutDelay(uint16_t* delayMs) const override;

private:
    void captureLoop();
    void playoutLoop();

    // Guards transport_; taken by the audio threads for each block and by
    // RegisterAudioCallback. Never held while waiting on the sound server.
    mutable std::mutex transportMutex_;
    webrtc::AudioTransport* transport_ = nullptr;

    std::atomic<bool> playoutInitialized_{false};
    std::atomic<bool> recordingInitialized_{false};
    std::atomic<bool> playing_{false};
    std::atomic<bool> recording_{false};
    // Owned by Start*/Stop*, which the voice engine calls from one thread.
    std::thread captureThread_;
    std::thread playoutThread_;
};

}  // namespace quorvel::webrtc_internal
