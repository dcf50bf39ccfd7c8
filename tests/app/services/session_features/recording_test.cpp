// Session recording: the permission exchange between two real peers, the recorder on its
// worker thread writing real MP4 files through quorvel_native (read back with ffprobe), and the
// feature that ties both to the session screen's compositor.
#include "native/recorder_probe.h"
#include "recording_test_support.h"
#include "services/session_features/recording_frames.h"
#include "services/session_features/recording_message.h"
#include "services/session_features/recording_permission_service.h"
#include "services/session_features/session_recorder.h"
#include "services/session_features/voice_recording_feature.h"

#include <QFileInfo>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace quorvel::testing {
namespace {

// Converts the path for probeVideo; the result is empty when probing gives nothing.
std::optional<ProbedVideo> probe(const QString& path) {
    return probeVideo(path.toStdString());
}

TEST(RecordingFrames, WidePicturesAreScaledTo1600WithAnEvenHeight) {
    struct Case {
        QSize picture;
        QSize recorded;
    };
    // 1920x1080 scales by 1600/1920 to 900 rows. 1700x1000 gives 941.2, made even as 940, and
    // 1920x1081 gives 900.8, which becomes 900. Pictures up to 1600 wide keep their size, even
    // with an odd height. 3840x1 gives 0.42 rows, which becomes 0.
    const Case cases[] = {
        {{1920, 1080}, {1600, 900}}, {{1366, 768}, {1366, 768}},  {{1700, 1000}, {1600, 940}},
        {{2560, 1440}, {1600, 900}}, {{1920, 1081}, {1600, 900}}, {{1600, 1201}, {1600, 1201}},
        {{3840, 1}, {1600, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recordingSizeFor(c.picture), c.recorded)
            << c.picture.width() << "x" << c.picture.height();
    }
    // ARGB32 input comes out as RGB32 at the recorded size, and a solid fill checks that the
    // centre pixel survives scaling.
    QImage argb(1920, 1080, QImage::Format_ARGB32);
    argb.fill(Qt::red);
    const QImage frame = recordingFrameFrom(argb);
    EXPECT_EQ(frame.size(), QSize(1600, 900));
    EXPECT_EQ(frame.format(), QImage::Format_RGB32);
    EXPECT_EQ(QColor(frame.pixel(800, 450)), QColor(Qt::red));
    // A picture too flat to keep any rows gives nothing rather than an empty frame.
    EXPECT_TRUE(recordingFrameFrom(QImage(3840, 1, QImage::Format_RGB32)).isNull());
}

TEST(RecordingFrames, OutputPathIsADatedFileInTheRecordingsFolder) {
    // Test mode points QStandardPaths at test locations, so the user's real folders are not
    // touched.
    QStandardPaths::setTestModeEnabled(true);
    const QDateTime at(QDate(2026, 3, 7), QTime(9, 5, 4));
    // The file name holds the given time to the second, in the form yyyyMMdd-hhmmss.
    const QString path = SessionRecorder::newOutputPath(at);
    const QFileInfo info(path);
    EXPECT_EQ(info.fileName(), QStringLiteral("session-20260307-090504.mp4"));
    EXPECT_EQ(info.dir().dirName(), QStringLiteral("QuorvelRecordings"));
    // newOutputPath creates the folder as well as naming the file.
    EXPECT_TRUE(info.dir().exists());
    // A recording of the same second already there is kept.
    QFile existing(path);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // A name already taken gets -2 before the extension instead of being overwritten.
    EXPECT_EQ(QFileInfo(SessionRecorder::newOutputPath(at)).fileName(),
              QStringLiteral("session-20260307-090504-2.mp4"));
    // The file is removed and test mode is switched off so that later tests see the normal
    // locations.
    QFile::remove(path);
    QStandardPaths::setTestModeEnabled(false);
}

TEST(RecordingMessages, OnlyObjectsWithRecAreReadAndOnlyJsonTrueAllows) {
    EXPECT_EQ(readRecordingMessage(QStringLiteral("{\"rec\":\"request\"}")),
              RecordingMessage(RecordingRequest{}));
    EXPECT_EQ(readRecordingMessage(QStringLiteral("{\"rec\":\"response\",\"allow\":true}")),
              RecordingMessage(RecordingResponse{true}));
    // allow must be the JSON boolean true; the string "true" and the number 1 both read as a
    // refusal.
    EXPECT_EQ(readRecordingMessage(QStringLiteral("{\"rec\":\"response\",\"allow\":\"true\"}")),
              RecordingMessage(RecordingResponse{false}));
    EXPECT_EQ(readRecordingMessage(QStringLiteral("{\"rec\":\"response\",\"allow\":1}")),
              RecordingMessage(RecordingResponse{false}));
    EXPECT_EQ(readRecordingMessage(QStringLiteral("{\"rec\":\"state\",\"active\":true}")),
              RecordingMessage(RecordingState{true}));
    // A state message without active reads as inactive.
    EXPECT_EQ(readRecordingMessage(QStringLiteral("{\"rec\":\"state\"}")),
              RecordingMessage(RecordingState{false}));
    // Empty text, non-objects, objects without a string rec, unknown rec values and broken JSON
    // all give no message.
    for (const char* ignored : {"", "null", "[\"rec\"]", "{}", "{\"bye\":true}", "{\"rec\":1}",
                                "{\"rec\":\"delete\"}", "{\"rec\":\"request\""}) {
        EXPECT_FALSE(readRecordingMessage(QString::fromUtf8(ignored))) << ignored;
    }
    for (const RecordingMessage& m :
         {RecordingMessage(RecordingRequest{}), RecordingMessage(RecordingResponse{true}),
          RecordingMessage(RecordingResponse{false}), RecordingMessage(RecordingState{true}),
          RecordingMessage(RecordingState{false})}) {
        // Each message that is written and read back equals the original, and its text starts with
        // the rec key.
        const QString text = writeRecordingMessage(m);
        EXPECT_TRUE(text.startsWith(QStringLiteral("{\"rec\":"))) << text.toStdString();
        EXPECT_EQ(readRecordingMessage(text), m) << text.toStdString();
    }
}

// Returns once everything `from` sent on "control" before has reached `to` (the channel is
// ordered: a marker sent now arrives after it).
void flushControl(WebRtcPeer& from, WebRtcPeer& to) {
    bool seen = false;
    // The lambda holds the local seen by reference, so it is disconnected before the function
    // returns.
    auto connection =
        QObject::connect(to.messagesOn(SessionChannel::control), &PeerChannel::textMessage,
                         [&](const QString& text) { seen |= text == QLatin1String("{\"m\":1}"); });
    from.sendText(SessionChannel::control, QStringLiteral("{\"m\":1}"));
    EXPECT_TRUE(waitUntil([&] { return seen; }, 5s));
    QObject::disconnect(connection);
}

class RecordingPeers : public ::testing::Test {
protected:
    // Each test starts with a freshly connected pair.
    void SetUp() override { pair.connect(); }
    PeerPair pair;
};

TEST_F(RecordingPeers, RequestAnswerTimeOutAndAnnouncements) {
    // The controller's requests time out after 400 ms; the host uses its default.
    RecordingPermissionService controller(pair.controller.get(), 400ms);
    RecordingPermissionService host(pair.host.get());
    int requests = 0;
    QList<bool> states;
    QObject::connect(&host, &RecordingPermissionService::incomingRequest, [&] { ++requests; });
    QObject::connect(&host, &RecordingPermissionService::remoteRecordingState,
                     [&](bool active) { states << active; });

    // Allowed, then denied.
    for (bool answer : {true, false}) {
        auto* h = &host;
        const int before = requests;
        // Connected for one round only, so the host answers with that round's value, then
        // disconnected.
        auto respondOnRequest =
            QObject::connect(&host, &RecordingPermissionService::incomingRequest,
                             [h, answer] { h->respond(answer); });
        EXPECT_EQ(run(controller.requestPermission()), answer);
        QObject::disconnect(respondOnRequest);
        EXPECT_EQ(requests, before + 1);
    }

    // No answer within the time-out counts as refused; an answer after that changes nothing.
    EXPECT_FALSE(run(controller.requestPermission()));
    host.respond(true);
    // The late response is pushed through first so it cannot be taken as the answer to the next
    // request.
    flushControl(*pair.host, *pair.controller);

    // A newer request replaces a pending one, which is refused.
    const int seen = requests;
    auto first = controller.requestPermission();
    auto second = controller.requestPermission();
    // Both requests reach the host; a single respond(true) then refuses the first and allows the
    // second.
    ASSERT_TRUE(waitUntil([&] { return requests == seen + 2; }, 5s));
    host.respond(true);
    EXPECT_FALSE(run(std::move(first)));
    EXPECT_TRUE(run(std::move(second)));

    // A response that is not the JSON value true is a refusal; junk on the channel is ignored.
    pair.host->sendText(SessionChannel::control, QStringLiteral("not json"));
    pair.host->sendText(SessionChannel::control, QStringLiteral("{\"rec\":42}"));
    auto third = controller.requestPermission();
    ASSERT_TRUE(waitUntil([&] { return requests == seen + 3; }, 5s));
    pair.host->sendText(SessionChannel::control,
                        QStringLiteral("{\"rec\":\"response\",\"allow\":\"true\"}"));
    EXPECT_FALSE(run(std::move(third)));

    controller.announceRecording(true);
    controller.announceRecording(false);
    // Each announcement reaches the host as a remoteRecordingState signal, in the order it was
    // sent.
    ASSERT_TRUE(waitUntil([&] { return states.size() == 2; }, 5s));
    EXPECT_EQ(states, (QList<bool>{true, false}));

    // Disposed: a pending request settles at once as refused and nothing is heard any more.
    auto fourth = controller.requestPermission();
    controller.dispose();
    // The 1 s limit checks that the request settles promptly after dispose.
    EXPECT_FALSE(run(std::move(fourth), 1s));
    host.dispose();
    // Sent to the disposed host; states must stay at two.
    pair.controller->sendText(SessionChannel::control, writeRecordingMessage(RecordingState{true}));
    pair.controller->sendText(SessionChannel::control, QStringLiteral("{\"rec\":\"request\"}"));
    flushControl(*pair.controller, *pair.host);
    EXPECT_EQ(states.size(), 2);
}

// Two features over real peers: the controller records the host's picture after the host
// allowed it, the host sees the banner state while it records.
class RecordingFeatures : public RecordingPeers {
protected:
    void SetUp() override {
        RecordingPeers::SetUp();
        ASSERT_TRUE(dir.isValid());
        // The host feature draws on hostPicture and the controller's on remotePicture. Both get
        // featureOptions built from the same temporary dir.
        host = std::make_unique<VoiceRecordingFeature>(
            pair.host.get(), true, [this] { return &hostPicture.compositor; }, featureOptions(dir));
        controller = std::make_unique<VoiceRecordingFeature>(
            pair.controller.get(), false, [this] { return &remotePicture.compositor; },
            featureOptions(dir));
        QObject::connect(controller.get(), &VoiceRecordingFeature::snack,
                         [this](const QString& text) { controllerSnacks << text; });
        QObject::connect(host.get(), &VoiceRecordingFeature::snack,
                         [this](const QString& text) { hostSnacks << text; });
        QObject::connect(host.get(), &VoiceRecordingFeature::recordingRequested,
                         [this] { ++hostRequests; });
    }
    // Shows changing pictures until `frames` frames have been handed to the recorder.
    void recordFrames(VoiceRecordingFeature& feature, PictureSource& source, QSize size,
                      int frames) {
        ASSERT_TRUE(feature.recorder());
        for (int i = 0; feature.recorder()->framesHandedOver() < frames; ++i) {
            // Capped at 20 attempts per wanted frame, so a recorder that never takes frames fails
            // instead of hanging.
            ASSERT_LT(i, frames * 20) << "frames are not taken";
            // Counted before the picture is shown: the recorder's tick may take it while
            // show() waits for the compositor.
            const int handed = feature.recorder()->framesHandedOver();
            ASSERT_TRUE(source.show(movingPicture(size, i)));
            ASSERT_TRUE(
                waitUntil([&] { return feature.recorder()->framesHandedOver() > handed; }, 10s))
                << "handed " << handed << " busy " << feature.recorder()->isBusy() << " last "
                << feature.lastRecordedFrame() << " applied " << source.compositor.appliedCount();
        }
    }
    // Returns the path from the first "saved" snack; 17 is the length of "Recording saved: ".
    QString savedPath(const QStringList& snacks) {
        for (const QString& s : snacks)
            if (s.startsWith(QStringLiteral("Recording saved: "))) return s.mid(17);
        return {};
    }

    QTemporaryDir dir;
    PictureSource hostPicture;
    PictureSource remotePicture;
    std::unique_ptr<VoiceRecordingFeature> host;
    std::unique_ptr<VoiceRecordingFeature> controller;
    QStringList controllerSnacks;
    QStringList hostSnacks;
    int hostRequests = 0;
};

TEST_F(RecordingFeatures, ARefusedRequestRecordsNothing) {
    // A picture must be showing before recording is toggled.
    ASSERT_TRUE(remotePicture.show(movingPicture({640, 360}, 0)));
    controller->toggleRecording();
    EXPECT_TRUE(controller->recordingRequestPending());
    ASSERT_TRUE(waitUntil([&] { return hostRequests == 1; }, 5s));
    // Pressed again while the host has not answered: nothing happens.
    controller->toggleRecording();
    host->answerRecordingRequest(false);
    ASSERT_TRUE(waitUntil([&] { return !controller->recordingRequestPending(); }, 5s));
    EXPECT_FALSE(controller->recording());
    EXPECT_EQ(hostRequests, 1);
    EXPECT_EQ(controllerSnacks,
              (QStringList{QStringLiteral("Asking the host for permission to record…"),
                           QStringLiteral("The host declined the recording request.")}));
    // No file was written into the test directory.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(host->remoteRecording());
}

TEST_F(RecordingFeatures, AnAllowedRecordingOfAWidePictureIsSavedAt1600By900) {
    QList<bool> bannerStates;
    // Records each change of the host's banner state, to show that it was on at some point.
    QObject::connect(host.get(), &VoiceRecordingFeature::changed,
                     [&] { bannerStates << host->remoteRecording(); });
    ASSERT_TRUE(remotePicture.show(movingPicture({1920, 1080}, 0)));
    // Allows every request automatically, so the toggle goes through the permission exchange into
    // recording.
    QObject::connect(host.get(), &VoiceRecordingFeature::recordingRequested,
                     [this] { host->answerRecordingRequest(true); });
    controller->toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return controller->recording(); }, 10s));
    ASSERT_TRUE(waitUntil([&] { return host->remoteRecording(); }, 5s));

    recordFrames(*controller, remotePicture, {1920, 1080}, 12);
    // Nothing changed on the picture: ticks hand nothing over.
    const int handed = controller->recorder()->framesHandedOver();
    // Waits for the recorder to finish the last frame so that the count is stable.
    ASSERT_TRUE(waitUntil([&] { return !controller->recorder()->isBusy(); }, 5s));
    for (int i = 0; i < 5; ++i) controller->recordFrame();
    EXPECT_EQ(controller->recorder()->framesHandedOver(), handed);

    controller->toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return !savedPath(controllerSnacks).isEmpty(); }, 20s))
        << controllerSnacks.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(controller->recording());
    ASSERT_TRUE(waitUntil([&] { return !host->remoteRecording(); }, 5s));
    EXPECT_TRUE(bannerStates.contains(true));

    const auto video = probe(savedPath(controllerSnacks));
    ASSERT_TRUE(video);
    EXPECT_EQ(video->codec, "h264");
    EXPECT_EQ(video->width, 1600);
    EXPECT_EQ(video->height, 900);
    // Every frame that was handed over is in the file.
    EXPECT_EQ(video->frames, handed);
    // At 100 ms per tick at the least, the time line is at least as long as the frames' count.
    EXPECT_GE(video->duration, (handed - 1) * 0.1 * 0.9);
}

TEST_F(RecordingFeatures, TheHostRecordsItsPreviewWithoutAskingAndSmallPicturesStayUnscaled) {
    ASSERT_TRUE(hostPicture.show(movingPicture({1366, 768}, 0)));
    // The host records without asking, so recording is on right after the toggle.
    host->toggleRecording();
    ASSERT_TRUE(host->recording());
    // While recording, the compositor keeps working when hidden; afterwards it goes back to
    // skipping.
    EXPECT_FALSE(hostPicture.compositor.skipWhileHidden);
    recordFrames(*host, hostPicture, {1366, 768}, 4);
    host->toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return !savedPath(hostSnacks).isEmpty(); }, 20s));
    EXPECT_TRUE(hostPicture.compositor.skipWhileHidden);
    const auto video = probe(savedPath(hostSnacks));
    ASSERT_TRUE(video);
    EXPECT_EQ(video->width, 1366);
    EXPECT_EQ(video->height, 768);
    // 1366 is under 1600 wide, so the size is kept as it is.
    EXPECT_EQ(video->frames, 4);
}

TEST_F(RecordingFeatures, StoppingBeforeAnyFrameRecordsNothing) {
    ASSERT_TRUE(hostPicture.show(movingPicture({320, 240}, 0)));
    host->toggleRecording();
    // Stopped before any frame was handed over.
    host->toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return !hostSnacks.isEmpty(); }, 20s));
    EXPECT_EQ(hostSnacks, QStringList{QStringLiteral("Nothing was recorded.")});
}

TEST_F(RecordingFeatures, TheSessionEndingMidRecordingLeavesAPlayableFile) {
    QObject::connect(host.get(), &VoiceRecordingFeature::recordingRequested,
                     [this] { host->answerRecordingRequest(true); });
    ASSERT_TRUE(remotePicture.show(movingPicture({800, 600}, 0)));
    controller->toggleRecording();
    ASSERT_TRUE(waitUntil([&] { return controller->recording(); }, 10s));
    ASSERT_TRUE(waitUntil([&] { return host->remoteRecording(); }, 5s));
    recordFrames(*controller, remotePicture, {800, 600}, 6);
    ASSERT_TRUE(waitUntil([&] { return !controller->recorder()->isBusy(); }, 5s));
    // Destroying the feature mid-recording must still finish the file and tell the host that
    // recording stopped.
    controller.reset();  // the session screen closes
    ASSERT_TRUE(waitUntil([&] { return !host->remoteRecording(); }, 5s));
    // The file is looked up under the name the test expects in dir, and waited for until all 6
    // frames can be read from it.
    const QString file = QDir(dir.path()).filePath(QStringLiteral("recording-1.mp4"));
    std::optional<ProbedVideo> video;
    ASSERT_TRUE(waitUntil([&] { return (video = probe(file)) && video->frames == 6; }, 20s))
        << (video ? video->frames : -1);
    EXPECT_EQ(video->width, 800);
}

// A second start on first is refused. second's start returns true, yet it leaves no file and its
// stop gives no path.
TEST(SessionRecorderAlone, ASecondRecorderInTheProcessRecordsNothing) {
    QTemporaryDir dir;
    SessionRecorder first(nativeLibraryPaths());
    SessionRecorder second(nativeLibraryPaths());
    ASSERT_TRUE(first.start(dir.filePath(QStringLiteral("first.mp4"))));
    ASSERT_FALSE(first.start(dir.filePath(QStringLiteral("again.mp4"))));
    first.addFrame(movingPicture({320, 240}, 0));
    // Waits until the frame is taken before starting the second recorder.
    ASSERT_TRUE(waitUntil([&] { return !first.isBusy(); }, 10s));
    ASSERT_TRUE(second.start(dir.filePath(QStringLiteral("second.mp4"))));
    for (int i = 1; i < 4; ++i) {
        first.addFrame(movingPicture({320, 240}, i));
        second.addFrame(movingPicture({320, 240}, i));
        ASSERT_TRUE(waitUntil([&] { return !first.isBusy() && !second.isBusy(); }, 10s));
    }
    EXPECT_EQ(run(second.stop()), std::nullopt);
    const auto path = run(first.stop());
    ASSERT_TRUE(path);
    const auto video = probe(*path);
    ASSERT_TRUE(video);
    // Four frames: the one added before second started, plus three from the loop.
    EXPECT_EQ(video->frames, 4);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("second.mp4"))));
}

}  // namespace
}  // namespace quorvel::testing
