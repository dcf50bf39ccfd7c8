/*
 * Runs a private PulseAudio server for audio tests and offers helpers that measure it. start
 * writes a config into a temporary directory that loads a unix-socket protocol module, a null sink
 * as the default output and a 440 Hz sine source as the default input. It then launches pulseaudio
 * with that config and an environment rooted in the directory, and points PULSE_SERVER at the
 * socket so later clients in this process connect to it. playedLevel records one second from the
 * sink's monitor and returns its RMS, and waitUntilAudioSendsStop polls a peer's sent-packet count
 * until it stops growing. The destructor stops the daemon.
 */
#include "pulse_daemon.h"

#include "webrtc_test_support.h"

#include <QFile>
#include <QProcessEnvironment>

#include <pulse/simple.h>

#include <cmath>
#include <memory>
#include <vector>

namespace quorvel::testing {
namespace {

// Lets unique_ptr free the pa_simple handle, so each probe or recording releases its stream when
// it goes out of scope.
struct SimpleDeleter {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using SimplePtr = std::unique_ptr<pa_simple, SimpleDeleter>;

// Opens a mono 48 kHz signed 16-bit little-endian record stream and returns null on failure. The
// -1 fields leave buffer sizes to the server, and a fragsize of 960 bytes is 480 samples, 10 ms.
SimplePtr openRecord(const char* device) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, 48'000, 1};
    pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), 960};
    int error = 0;
    return SimplePtr(pa_simple_new(nullptr, "quorvel-test", PA_STREAM_RECORD, device, "probe",
                                   &spec, nullptr, &attr, &error));
}

}  // namespace

// Returns false if the temporary directory is unusable, the config cannot be written, the process
// does not start within 10 s, or no record stream opens within 15 s.
bool PulseDaemon::start() {
    if (!dir_.isValid()) return false;
    const QString socket = dir_.filePath(QStringLiteral("native"));
    QFile config(dir_.filePath(QStringLiteral("daemon.pa")));
    if (!config.open(QIODevice::WriteOnly)) return false;
    config.write(
        QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                       "load-module module-null-sink sink_name=quorvel_out rate=48000 "
                       "channels=1\n"
                       "load-module module-sine-source source_name=quorvel_sine "
                       "frequency=440 rate=48000\n"
                       "set-default-sink quorvel_out\n"
                       "set-default-source quorvel_sine\n")
            .arg(socket)
            .toUtf8());
    config.close();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // HOME and both runtime paths point at the temporary directory, and the child is started
    // without any PULSE_SERVER inherited from the caller.
    env.insert(QStringLiteral("HOME"), dir_.path());
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir_.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // -n skips the default startup script and -F loads ours. --daemonize=no keeps pulseaudio as
    // this QProcess's child so it can be stopped, and --exit-idle-time=-1 keeps it running with no
    // clients.
    process_.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--system=false"), QStringLiteral("-n"), QStringLiteral("-F"),
                    config.fileName(), QStringLiteral("--log-target=stderr")});
    if (!process_.waitForStarted(10'000)) return false;
    // Set only after launch, so the readiness probes below and every later client use the new
    // socket.
    qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
    // Ready once a record stream opens on the sine monitor or the default source. Each probe's
    // temporary handle is freed at once.
    return waitUntil([] { return openRecord("quorvel_sine.monitor") || openRecord(nullptr); }, 15s);
}

// Asks the daemon to terminate, and kills it if it has not exited within 5 s.
PulseDaemon::~PulseDaemon() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.terminate();
    if (!process_.waitForFinished(5'000)) {
        process_.kill();
        process_.waitForFinished(5'000);
    }
}

// Reads 48000 samples, one second of the sink's output, and returns their RMS; silence gives 0. It
// returns -1 if the monitor cannot be opened or the read fails. The byte count is samples × 2 for
// 16-bit samples.
double playedLevel() {
    auto monitor = openRecord("quorvel_out.monitor");
    if (!monitor) return -1;
    std::vector<int16_t> samples(48'000);
    int error = 0;
    if (pa_simple_read(monitor.get(), samples.data(), samples.size() * 2, &error) < 0) return -1;
    double sum = 0;
    for (int16_t s : samples) sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(samples.size()));
}

// Returns true once packetsSent stays unchanged across five polls in a row; any increase resets
// the count. It returns false if that does not happen within limit.
bool waitUntilAudioSendsStop(WebRtcPeer& sender, std::chrono::milliseconds limit) {
    auto sent = [&] { return run(sender.audioStats()).packetsSent; };
    quint64 last = sent();
    int unchangedPolls = 0;
    return waitUntil(
        [&] {
            const quint64 now = sent();
            unchangedPolls = now == last ? unchangedPolls + 1 : 0;
            last = now;
            return unchangedPolls >= 5;
        },
        limit);
}

}  // namespace quorvel::testing
