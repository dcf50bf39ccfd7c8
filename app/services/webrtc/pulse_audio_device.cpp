/*
 * Implements the audio device module declared in the header on top of PulseAudio's blocking
 * "simple" API. The control methods only flip atomic flags and start or join one thread per
 * direction. Each thread opens its own stream and loops, moving one 10 ms block between the sound
 * server and whatever AudioTransport is registered at that moment. The transport pointer is shared
 * by RegisterAudioCallback and both threads under one mutex, which the threads take once per block
 * and only after the server call returns. If no server can be reached, each thread ends as soon as
 * it starts, and a single warning is logged per process.
 */
#include "pulse_audio_device.h"

#include <QDebug>

#include <pthread.h>
#include <pulse/error.h>
#include <pulse/simple.h>

#include <array>
#include <memory>

namespace quorvel::webrtc_internal {
namespace {

// Worked numbers: 48000 / 100 = 480 samples per block; at 2 bytes per mono sample kBlockBytes is
// 960.
constexpr uint32_t kSampleRate = 48'000;
constexpr size_t kChannels = 1;
constexpr size_t kBytesPerSample = 2 * kChannels;
constexpr size_t kSamplesPerBlock = kSampleRate / 100;  // 10 ms
constexpr size_t kBlockBytes = kSamplesPerBlock * kBytesPerSample;
// Playout keeps four blocks queued at the server: enough to ride out scheduling hiccups on a
// busy machine, short enough not to be heard as delay.
constexpr uint32_t kPlayoutQueueBlocks = 4;

// Lets pa_simple streams close automatically when the loops return early, whether from an open
// failure or a read or write error.
struct SimpleDeleter {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using SimplePtr = std::unique_ptr<pa_simple, SimpleDeleter>;

// The static flag is shared by both audio threads; exchange() lets only the first failing caller
// log, so a capture and a playout failure together produce one line.
void sayNoSoundServerOnce(int error) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true)) {
        qWarning().noquote() << QStringLiteral(
                                    "Quorvel: no PulseAudio sound server (%1); the session "
                                    "carries no audio")
                                    .arg(QString::fromUtf8(pa_strerror(error)));
    }
}

// Builds the buffer attributes; (uint32_t)-1 is PulseAudio's "let the server choose" value.
// Recording asks for fragments of one block, so each read returns 10 ms. Playback asks for a
// target queue of 4 × 960 = 3840 bytes and a minimum request of one 960-byte block.
SimplePtr openStream(pa_stream_direction_t direction, const char* what) {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = kSampleRate;
    spec.channels = kChannels;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.prebuf = static_cast<uint32_t>(-1);
    if (direction == PA_STREAM_RECORD) {
        attr.fragsize = kBlockBytes;
        attr.tlength = static_cast<uint32_t>(-1);
        attr.minreq = static_cast<uint32_t>(-1);
    } else {
        attr.fragsize = static_cast<uint32_t>(-1);
        attr.tlength = kBlockBytes * kPlayoutQueueBlocks;
        attr.minreq = kBlockBytes;
    }
    int error = 0;
    // nullptr server and device: the default server, source and sink of this user.
    SimplePtr s(
        pa_simple_new(nullptr, "Quorvel", direction, nullptr, what, &spec, nullptr, &attr, &error));
    // Returns null on failure, and each loop then returns, ending its thread.
    if (!s) sayNoSoundServerOnce(error);
    return s;
}

}  // namespace

// Uses the server's default buffer attributes and closes the stream at once through SimplePtr. It
// bypasses sayNoSoundServerOnce, so the reason is returned to the caller and nothing is logged.
std::optional<std::string> microphoneProblem() {
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_S16LE;
    spec.rate = kSampleRate;
    spec.channels = kChannels;
    int error = 0;
    SimplePtr s(pa_simple_new(nullptr, "Quorvel", PA_STREAM_RECORD, nullptr, "microphone check",
                              &spec, nullptr, nullptr, &error));
    if (!s) return std::string(pa_strerror(error));
    return std::nullopt;
}

// Joins both threads before the object goes, since their lambdas capture this.
PulseAudioDeviceModule::~PulseAudioDeviceModule() {
    StopRecording();
    StopPlayout();
}

// Taking the lock means a swap never lands in the middle of a block's callback; null is accepted,
// and the loops then skip capture or play silence.
int32_t PulseAudioDeviceModule::RegisterAudioCallback(webrtc::AudioTransport* transport) {
    std::lock_guard lock(transportMutex_);
    transport_ = transport;
    return 0;
}

int32_t PulseAudioDeviceModule::Terminate() {
    StopRecording();
    StopPlayout();
    return 0;
}

int32_t PulseAudioDeviceModule::PlayoutIsAvailable(bool* available) {
    *available = true;
    return 0;
}

int32_t PulseAudioDeviceModule::InitPlayout() {
    playoutInitialized_ = true;
    return 0;
}

bool PulseAudioDeviceModule::PlayoutIsInitialized() const {
    return playoutInitialized_;
}

int32_t PulseAudioDeviceModule::StartPlayout() {
    // exchange() returns the previous value, so a second start while already playing does nothing
    // instead of assigning to a joinable std::thread, which would call std::terminate.
    if (playing_.exchange(true)) return 0;
    playoutThread_ = std::thread([this] { playoutLoop(); });
    return 0;
}

// The flag is cleared before the join so the loop leaves after its current blocking write.
int32_t PulseAudioDeviceModule::StopPlayout() {
    playing_ = false;
    if (playoutThread_.joinable()) playoutThread_.join();
    playoutInitialized_ = false;
    return 0;
}

bool PulseAudioDeviceModule::Playing() const {
    return playing_;
}

int32_t PulseAudioDeviceModule::RecordingIsAvailable(bool* available) {
    *available = true;
    return 0;
}

int32_t PulseAudioDeviceModule::InitRecording() {
    recordingInitialized_ = true;
    return 0;
}

bool PulseAudioDeviceModule::RecordingIsInitialized() const {
    return recordingInitialized_;
}

int32_t PulseAudioDeviceModule::StartRecording() {
    // Same guard as StartPlayout: a repeated start never replaces a running capture thread.
    if (recording_.exchange(true)) return 0;
    captureThread_ = std::thread([this] { captureLoop(); });
    return 0;
}

int32_t PulseAudioDeviceModule::StopRecording() {
    recording_ = false;
    if (captureThread_.joinable()) captureThread_.join();
    recordingInitialized_ = false;
    return 0;
}

bool PulseAudioDeviceModule::Recording() const {
    return recording_;
}

int32_t PulseAudioDeviceModule::PlayoutDelay(uint16_t* delayMs) const {
    *delayMs = 10 * kPlayoutQueueBlocks;
    return 0;
}

void PulseAudioDeviceModule::captureLoop() {
    pthread_setname_np(pthread_self(), "pa-capture");
    SimplePtr stream = openStream(PA_STREAM_RECORD, "microphone");
    if (!stream) return;
    std::array<int16_t, kSamplesPerBlock * kChannels> block{};
    while (recording_) {
        int error = 0;
        // Blocks for one 10 ms block of the source: this is what paces the capture.
        if (pa_simple_read(stream.get(), block.data(), kBlockBytes, &error) < 0) {
            qWarning().noquote() << "Quorvel: microphone capture stopped:" << pa_strerror(error);
            return;
        }
        // The lock is taken after the blocking read, so RegisterAudioCallback is never held up for
        // a whole block.
        std::lock_guard lock(transportMutex_);
        if (!transport_) continue;
        uint32_t newMicLevel = 0;
        transport_->RecordedDataIsAvailable(block.data(), kSamplesPerBlock, kBytesPerSample,
                                            kChannels, kSampleRate, 0, 0, 0, false, newMicLevel);
    }
}

void PulseAudioDeviceModule::playoutLoop() {
    pthread_setname_np(pthread_self(), "pa-playout");
    SimplePtr stream = openStream(PA_STREAM_PLAYBACK, "call");
    if (!stream) return;
    std::array<int16_t, kSamplesPerBlock * kChannels> block{};
    while (playing_) {
        {
            std::lock_guard lock(transportMutex_);
            size_t samplesOut = 0;
            int64_t elapsedMs = -1;
            int64_t ntpMs = -1;
            // When no transport is registered or it reports an error, a block of silence is
            // written instead, so the write keeps pacing the loop.
            if (!transport_ || transport_->NeedMorePlayData(kSamplesPerBlock, kBytesPerSample,
                                                            kChannels, kSampleRate, block.data(),
                                                            samplesOut, &elapsedMs, &ntpMs) != 0) {
                block.fill(0);
            }
        }
        int error = 0;
        // Blocks while the server's queue is full: this is what paces the playout.
        if (pa_simple_write(stream.get(), block.data(), kBlockBytes, &error) < 0) {
            qWarning().noquote() << "Quorvel: audio playout stopped:" << pa_strerror(error);
            return;
        }
    }
}

}  // namespace quorvel::webrtc_internal
