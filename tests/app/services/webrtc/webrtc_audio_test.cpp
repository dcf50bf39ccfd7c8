// The audio path through our PulseAudio audio device module, against a PulseAudio daemon that
// the test starts itself: a sine source as the default microphone, a null sink as the default
// output, whose monitor tells what the receiving peer played.

#include "pulse_daemon.h"
#include "services/webrtc/webrtc_peer.h"
#include "webrtc_test_support.h"

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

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
    ASSERT_TRUE(waitUntilAudioSendsStop(*pair.host, 20s));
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
