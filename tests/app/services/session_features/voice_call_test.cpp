// The voice call between two real peers, against a PulseAudio daemon the test starts itself
// (a sine source as each side's microphone), and without any sound server.
#include "pulse_daemon.h"
#include "recording_test_support.h"
#include "services/session_features/recording_message.h"
#include "services/session_features/voice_call_service.h"
#include "services/session_features/voice_recording_feature.h"

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

AudioRtpStats statsOf(WebRtcPeer& peer) {
    return run(peer.audioStats());
}

// Runs until `receiver` has taken `packets` more audio packets; returns the audio energy it
// received meanwhile.
double energyOver(WebRtcPeer& receiver, quint64 packets) {
    const AudioRtpStats before = statsOf(receiver);
    EXPECT_TRUE(waitUntil(
        [&] { return statsOf(receiver).packetsReceived >= before.packetsReceived + packets; }, 20s))
        << "audio stopped flowing";
    return statsOf(receiver).totalAudioEnergyReceived - before.totalAudioEnergyReceived;
}

class VoiceCall : public ::testing::Test {
protected:
    void SetUp() override {
        if (!daemon_.start())
            GTEST_FAIL() << "pulseaudio did not start: " << daemon_.log().toStdString();
        pair.connect();
    }
    PulseDaemon daemon_;
    PeerPair pair;
};

TEST_F(VoiceCall, BothWaysMuteSendsSilenceAndACallCanStartAgain) {
    QTemporaryDir dir;
    auto none = [] { return static_cast<FrameCompositor*>(nullptr); };
    VoiceRecordingFeature host(pair.host.get(), true, none, featureOptions(dir));
    VoiceRecordingFeature controller(pair.controller.get(), false, none, featureOptions(dir));

    host.toggleMicrophone();
    ASSERT_TRUE(host.microphoneOn());
    energyOver(*pair.controller, 25);  // the jitter buffer fills
    const double live = energyOver(*pair.controller, 100);
    EXPECT_GT(live, 0.0);

    // Muted: the track stays attached and packets keep flowing, carrying silence (the decoder's
    // comfort noise is all that is left: far below the tone).
    // How much tone was still on its way depends on how deep the receiver's jitter buffer has
    // grown, which a loaded machine makes deeper: wait for a whole silent window rather than
    // guessing the depth.
    host.toggleMicrophone();
    EXPECT_FALSE(host.microphoneOn());
    double muted = live;
    EXPECT_TRUE(waitUntil(
        [&] {
            muted = energyOver(*pair.controller, 100);
            return muted < live * 0.01;
        },
        20s))
        << "live " << live << " muted " << muted;

    host.toggleMicrophone();
    EXPECT_TRUE(host.microphoneOn());
    EXPECT_GT(energyOver(*pair.controller, 100), 0.0);

    // The other way round, on the transceiver the controller's answer made send-and-receive.
    controller.toggleMicrophone();
    ASSERT_TRUE(controller.microphoneOn());
    EXPECT_GT(energyOver(*pair.host, 100), 0.0);

    // Stopped and started again on the same peer: audio flows again, live.
    VoiceCallService again(pair.host.get());
    host.toggleMicrophone();  // muted
    again.start();            // no call runs in `again`: a new microphone, live
    EXPECT_TRUE(again.live());
    again.stop();
    const quint64 sent = statsOf(*pair.host).packetsSent;
    again.start();
    EXPECT_TRUE(waitUntil([&] { return statsOf(*pair.host).packetsSent > sent + 50; }, 20s));
    EXPECT_GT(energyOver(*pair.controller, 100), 0.0);
    again.stop();
}

TEST_F(VoiceCall, ClosingTheScreenReleasesTheMicrophone) {
    QTemporaryDir dir;
    auto none = [] { return static_cast<FrameCompositor*>(nullptr); };
    auto host =
        std::make_unique<VoiceRecordingFeature>(pair.host.get(), true, none, featureOptions(dir));
    host->toggleMicrophone();
    ASSERT_TRUE(host->microphoneOn());
    ASSERT_TRUE(waitUntil([&] { return statsOf(*pair.host).packetsSent > 50; }, 20s));
    host.reset();
    EXPECT_TRUE(waitUntilAudioSendsStop(*pair.host, 20s));
}

// Run with PULSE_SERVER pointing at nothing: the microphone stays off, without an error, and
// the session's channels carry on.
TEST(VoiceWithoutSoundServer, TheMicrophoneStaysOffAndTheSessionGoesOn) {
    PeerPair pair;
    pair.connect();
    QTemporaryDir dir;
    auto none = [] { return static_cast<FrameCompositor*>(nullptr); };
    VoiceRecordingFeature host(pair.host.get(), true, none, featureOptions(dir));
    VoiceRecordingFeature controller(pair.controller.get(), false, none, featureOptions(dir));
    int changes = 0;
    QObject::connect(&controller, &VoiceRecordingFeature::changed, [&] { ++changes; });

    controller.toggleMicrophone();
    EXPECT_FALSE(controller.microphoneOn());
    EXPECT_GE(changes, 1);
    EXPECT_THROW(VoiceCallService(pair.controller.get()).start(), WebRtcError);

    // Still connected: the recording state reaches the host.
    bool heard = false;
    QObject::connect(&host, &VoiceRecordingFeature::changed,
                     [&] { heard = host.remoteRecording(); });
    pair.controller->sendText(SessionChannel::control, writeRecordingMessage(RecordingState{true}));
    EXPECT_TRUE(waitUntil([&] { return heard; }, 5s));
    EXPECT_TRUE(pair.controller->isOpen());
}

}  // namespace
}  // namespace quorvel::testing
