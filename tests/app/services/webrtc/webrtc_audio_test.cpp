// The audio path through our PulseAudio audio device module, against a PulseAudio daemon that
// the test starts itself: a sine source as the default microphone, a null sink as the default
// output, whose monitor tells what the receiving peer played.

#include "services/webrtc/webrtc_peer.h"
#include "webrtc_test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <pulse/simple.h>

#include <cmath>
#include <memory>
#include <vector>

namespace quorvel::testing {
namespace {

struct SimpleDeleter {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};
using SimplePtr = std::unique_ptr<pa_simple, SimpleDeleter>;

SimplePtr openRecord(const char* device) {
    pa_sample_spec spec{PA_SAMPLE_S16LE, 48'000, 1};
    pa_buffer_attr attr{static_cast<uint32_t>(-1), static_cast<uint32_t>(-1),
                        static_cast<uint32_t>(-1), static_cast<uint32_t>(-1), 960};
    int error = 0;
    return SimplePtr(pa_simple_new(nullptr, "quorvel-test", PA_STREAM_RECORD, device, "probe",
                                   &spec, nullptr, &attr, &error));
}

// A PulseAudio daemon of this test, reachable only through its socket in a temporary folder.
class PulseDaemon {
public:
    bool start() {
        if (!dir_.isValid()) return false;
        const QString socket = dir_.filePath(QStringLiteral("native"));
        QFile config(dir_.filePath(QStringLiteral("daemon.pa")));
        if (!config.open(QIODevice::WriteOnly)) return false;
        config.write(
            QStringLiteral(
                "load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                "load-module module-null-sink sink_name=quorvel_out rate=48000 channels=1\n"
                "load-module module-sine-source source_name=quorvel_sine frequency=440 "
                "rate=48000\n"
                "set-default-sink quorvel_out\n"
                "set-default-source quorvel_sine\n")
                .arg(socket)
                .toUtf8());
        config.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir_.path());
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), dir_.path());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir_.path());
        env.remove(QStringLiteral("PULSE_SERVER"));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(
            QStringLiteral("pulseaudio"),
            {QStringLiteral("--daemonize=no"), QStringLiteral("--exit-idle-time=-1"),
             QStringLiteral("--system=false"), QStringLiteral("-n"), QStringLiteral("-F"),
             config.fileName(), QStringLiteral("--log-target=stderr")});
        if (!process_.waitForStarted(10'000)) return false;
        qputenv("PULSE_SERVER", ("unix:" + socket).toUtf8());
        return waitUntil([] { return openRecord("quorvel_sine.monitor") || openRecord(nullptr); },
                         15s);
    }
    ~PulseDaemon() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(5'000)) {
            process_.kill();
            process_.waitForFinished(5'000);
        }
    }
    QByteArray log() { return process_.readAll(); }

private:
    QTemporaryDir dir_;
    QProcess process_;
};

// Root-mean-square level of one second of what the default sink played.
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

class WebRtcAudio : public ::testing::Test {
protected:
    void SetUp() override {
        if (!daemon_.start())
            GTEST_FAIL() << "pulseaudio did not start: " << daemon_.log().toStdString();
    }
    PulseDaemon daemon_;
};

TEST_F(WebRtcAudio, MicrophoneTrackCarriesAudioUntilRemovedAndTheOtherSidePlaysIt) {
    PeerPair pair;
    pair.connect();
    auto stats = [](WebRtcPeer& p) { return run(p.audioStats()); };

    // Nothing is sent before a track is attached.
    const auto idle = stats(*pair.host);
    EXPECT_EQ(idle.packetsSent, 0u);

    LocalAudioTrack microphone = pair.host->createMicrophoneTrack();
    pair.host->addLocalTrack(microphone);
    ASSERT_TRUE(waitUntil(
        [&] {
            return stats(*pair.host).packetsSent > 100 &&
                   stats(*pair.controller).packetsReceived > 100;
        },
        20s));
    // The controller's peer plays what it receives through the default output.
    const double level = playedLevel();
    EXPECT_GT(level, 300.0) << "played level " << level;
    EXPECT_GT(stats(*pair.controller).totalAudioEnergyReceived, 0.0);

    // Detached: RTP stops, without renegotiation.
    pair.host->removeLocalAudio();
    quint64 last = stats(*pair.host).packetsSent;
    int unchangedPolls = 0;
    // Settled once the counter holds still over five polls in a row (sends in flight drain).
    ASSERT_TRUE(waitUntil(
        [&] {
            const quint64 now = stats(*pair.host).packetsSent;
            unchangedPolls = now == last ? unchangedPolls + 1 : 0;
            last = now;
            return unchangedPolls >= 5;
        },
        20s));
    const quint64 stopped = stats(*pair.host).packetsSent;
    // What was already buffered on the way plays out, then the output falls silent.
    double silentLevel = -1;
    EXPECT_TRUE(waitUntil([&] { return (silentLevel = playedLevel()) < 50.0; }, 10s))
        << "played level after removal " << silentLevel;
    EXPECT_LE(stats(*pair.host).packetsSent, stopped + 1);

    // Attached again: it flows again on the same transceiver.
    pair.host->addLocalTrack(microphone);
    EXPECT_TRUE(waitUntil([&] { return stats(*pair.host).packetsSent > stopped + 50; }, 20s));
    microphone.stop();

    // The controller talks back on the transceiver its answer made send-and-receive.
    pair.controller->addLocalTrack(pair.controller->createMicrophoneTrack());
    EXPECT_TRUE(waitUntil(
        [&] {
            return stats(*pair.controller).packetsSent > 50 &&
                   stats(*pair.host).packetsReceived > 50;
        },
        20s));
}

}  // namespace
}  // namespace quorvel::testing
