// The microphone and record buttons, the host's "Recording request" dialog and its recording
// banner, in real windows under the test's own Xvfb, over two real peers: the controller asks,
// the host allows in the dialog, sees the banner while the controller records and not after.
// Screenshots go to $QUORVEL_TEST_ARTIFACTS.
#include "recording_test_support.h"
#include "support/qml_window.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

// Links in the QML plugin so that VoiceRecordingActions and RecordingBanner in kWindow resolve.
Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

namespace quorvel::testing {
namespace {

using quorvel::test::artifactPath;
using quorvel::test::clickItem;
using quorvel::test::findItem;
using quorvel::test::popupClosed;
using quorvel::test::popupOpened;
using quorvel::test::QmlWarningRecorder;
using quorvel::test::shown;

// Both windows are built from this one text, one per peer. `feature` and `heading` are required,
// so they must be given at creation. `lastSnack` keeps the last text VoiceRecordingActions
// reported, and the tests poll it to learn how a request ended.
const char* const kWindow = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

ApplicationWindow {
    id: window
    required property QtObject feature
    required property string heading
    property string lastSnack: ""
    visible: true
    width: 760
    height: 420
    Material.theme: Material.Light
    header: ToolBar {
        Material.background: "#FFFFFF"
        Material.foreground: "#1F1F1F"
        RowLayout {
            anchors.fill: parent
            Label {
                text: window.heading
                font.pixelSize: 20
                leftPadding: 16
                Layout.fillWidth: true
            }
            VoiceRecordingActions {
                feature: window.feature
                onSnack: (text) => window.lastSnack = text
            }
        }
    }
    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RecordingBanner {
            Layout.fillWidth: true
            feature: window.feature
        }
        Item { Layout.fillHeight: true }
    }
}
)";

// Each test gets two connected peers and one VoiceRecordingFeature per side, host flag true and
// false. Each feature gets its own PictureSource compositor and its own window.
class RecordingUi : public ::testing::Test {
protected:
    void SetUp() override {
        pair.connect();
        ASSERT_TRUE(dir.isValid());
        // The host's feature takes `hostPicture` and the controller's takes `remotePicture`. The
        // tests only ever show pictures on `remotePicture`, the controller's side.
        host = std::make_unique<VoiceRecordingFeature>(
            pair.host.get(), true, [this] { return &hostPicture.compositor; }, featureOptions(dir));
        controller = std::make_unique<VoiceRecordingFeature>(
            pair.controller.get(), false, [this] { return &remotePicture.compositor; },
            featureOptions(dir));
        hostWindow = open(host.get(), QStringLiteral("Sharing your device"));
        controllerWindow = open(controller.get(), QStringLiteral("Controlling device"));
        ASSERT_TRUE(hostWindow && controllerWindow);
        // The host window is 420 high, so y = 440 puts the controller window below it with a 20 px
        // gap. Clicks and screenshots of one window are then not covered by the other.
        controllerWindow->setPosition(0, 440);
    }
    // The windows are deleted here, before the engine member that created them is destroyed. Any
    // QML warning recorded during the test fails it.
    void TearDown() override {
        delete hostWindow;
        delete controllerWindow;
        EXPECT_TRUE(warnings.warnings().isEmpty()) << warnings.warnings().join('\n').toStdString();
    }
    // Returns nullptr, with failures added, when the text does not compile or create. The caller
    // deletes the window, as TearDown does.
    QQuickWindow* open(VoiceRecordingFeature* feature, const QString& heading) {
        QQmlComponent component(&engine);
        // Beside the app's own QML, so its components resolve as they do for the app's pages.
        component.setData(kWindow,
                          QUrl(QStringLiteral("qrc:/Quorvel/screens/qml/RecordingTestWindow.qml")));
        if (!component.isReady()) {
            for (const QQmlError& e : component.errors())
                ADD_FAILURE() << e.toString().toStdString();
            return nullptr;
        }
        QObject* object = component.createWithInitialProperties(
            {{QStringLiteral("feature"), QVariant::fromValue<QObject*>(feature)},
             {QStringLiteral("heading"), heading}});
        // If creation fails, or the object is not a QQuickWindow, the result is nullptr and
        // SetUp's ASSERT stops the test.
        if (!object) ADD_FAILURE() << component.errorString().toStdString();
        auto* window = qobject_cast<QQuickWindow*>(object);
        if (window && !QTest::qWaitForWindowExposed(window)) ADD_FAILURE() << "not exposed";
        return window;
    }
    // Waits for a new frame so the grab shows the current state. An ASSERT in this helper only
    // returns from `shot`, not from the test.
    void shot(QQuickWindow* window, const QString& name) {
        quorvel::test::waitForFrame(window);
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        image.save(artifactPath(name + QStringLiteral(".png")));
    }

    // Declared first, so it exists before anything that could warn and outlives everything else.
    QmlWarningRecorder warnings;
    PeerPair pair;
    QTemporaryDir dir;
    PictureSource hostPicture;
    PictureSource remotePicture;
    // The features are declared after the pair and picture sources they use, so they are destroyed
    // before them.
    std::unique_ptr<VoiceRecordingFeature> host;
    std::unique_ptr<VoiceRecordingFeature> controller;
    // Destroyed before both features. Its windows were already deleted in TearDown.
    QQmlEngine engine;
    QQuickWindow* hostWindow = nullptr;
    QQuickWindow* controllerWindow = nullptr;
};

TEST_F(RecordingUi, TheHostAllowsInTheDialogAndSeesTheBannerWhileTheControllerRecords) {
    // Gives the controller's view a first 1280x720 picture before anything is asked.
    ASSERT_TRUE(remotePicture.show(movingPicture({1280, 720}, 0)));
    QQuickItem* banner = findItem(hostWindow, QStringLiteral("recordingBanner"));
    ASSERT_TRUE(banner);
    EXPECT_FALSE(shown(banner));
    shot(controllerWindow, QStringLiteral("recording-controller-idle"));

    // The request travels to the host over the peers, and the dialog opens in the host's window,
    // not the controller's.
    clickItem(controllerWindow, findItem(controllerWindow, QStringLiteral("recordButton")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return popupOpened(hostWindow, "recordingRequestDialog"); }, 10'000));
    // Waiting for the answer: the record button cannot be pressed again.
    EXPECT_FALSE(findItem(controllerWindow, QStringLiteral("recordButton"))->isEnabled());
    shot(hostWindow, QStringLiteral("recording-request-dialog"));

    // The allow button is polled for up to 5 s after the popup opens. The assignment inside the
    // lambda keeps the item that was found.
    QQuickItem* allow = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (allow = findItem(hostWindow, QStringLiteral("recordingAllowButton"))); },
        5'000));
    clickItem(hostWindow, allow);
    // The order checked here: the controller records first, then the host's banner shows, then the
    // dialog has closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->recording(); }, 10'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(banner); }, 10'000));
    ASSERT_TRUE(popupClosed(hostWindow, "recordingRequestDialog"));
    // Indexes 1 to 3 move the bar to x = 37, 74 and 111 (index × 37 mod 1280), giving three
    // distinct pictures while recording.
    for (int i = 1; i < 4; ++i) ASSERT_TRUE(remotePicture.show(movingPicture({1280, 720}, i)));
    shot(hostWindow, QStringLiteral("recording-host-banner"));
    shot(controllerWindow, QStringLiteral("recording-controller-recording"));

    // The second click stops the recording. Saving is given 20 s, and on failure the last snack
    // text is printed.
    clickItem(controllerWindow, findItem(controllerWindow, QStringLiteral("recordButton")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return controllerWindow->property("lastSnack")
                .toString()
                .startsWith(QStringLiteral("Recording saved: "));
        },
        20'000))
        << controllerWindow->property("lastSnack").toString().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown(banner); }, 10'000));
    shot(hostWindow, QStringLiteral("recording-host-after"));
}

TEST_F(RecordingUi, DenyingInTheDialogTellsTheController) {
    ASSERT_TRUE(remotePicture.show(movingPicture({640, 360}, 0)));
    clickItem(controllerWindow, findItem(controllerWindow, QStringLiteral("recordButton")));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return popupOpened(hostWindow, "recordingRequestDialog"); }, 10'000));
    // Clicked at once, unlike the allow button in the first test, which is polled first.
    clickItem(hostWindow, findItem(hostWindow, QStringLiteral("recordingDenyButton")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return controllerWindow->property("lastSnack").toString() ==
                   QStringLiteral("The host declined the recording request.");
        },
        10'000));
    // After a denial the controller is not recording and the host's banner never appeared.
    EXPECT_FALSE(controller->recording());
    EXPECT_FALSE(shown(findItem(hostWindow, QStringLiteral("recordingBanner"))));
    // Without a sound server the microphone stays off: the crossed-out icon.
    clickItem(controllerWindow, findItem(controllerWindow, QStringLiteral("microphoneButton")));
    EXPECT_FALSE(controller->microphoneOn());
}

}  // namespace
}  // namespace quorvel::testing
