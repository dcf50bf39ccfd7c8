// Host media and remote input inside two real SessionControllers (host and controller in one
// process, against a real quorvel-signal, peers on loopback), on the test's own Xvfb. Only the
// host injects into that display; an X client window over the whole screen records what arrives.
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <algorithm>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/providers/session_media/session_media_support.h"
#include "models/frame_packet.h"
#include "services/input/host_input_injection.h"
#include "services/native/native_library_loader.h"
#include "services/native/screen_capture.h"
#include "services/screen/bandwidth_monitor.h"
#include "services/screen/screen_share_host.h"
#include "services/screen/screen_share_viewer.h"
#include "support/session_pair.h"

#include "support/wait_until.h"
#include "support/x11_input_observer.h"

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;
using T = RemoteInputEventType;

namespace {

constexpr int kVkShift = 16;
constexpr int kVkA = 65;
constexpr unsigned long kXkA = 0x61;

// Host timings for tests: the desktop state is read often so its reports come quickly.
SessionTimings testTimings() {
    SessionTimings t;
    t.deskReportPeriod = 200;
    return t;
}

// A server and both sides; connect() grants the mode and waits until remote input can flow.
struct Pair {
    explicit Pair(SessionTimings hostTimings = testTimings())
        : server(noGracePeriod()),
          host(urlOf(server), hostTimings),
          controller(urlOf(server), testTimings()) {}

    void connect(AccessMode mode) {
        requestConnection(host, controller);
        grantAndConnect(host, controller, mode);
        ASSERT_TRUE(waitUntil([&] {
            return host.controller->inputTransportReady() &&
                   controller.controller->inputTransportReady();
        }));
    }
    void changeMode(AccessMode mode) {
        wait(host.controller->changeMode(mode));
        ASSERT_TRUE(waitUntil([&] { return controller.mode() == mode; }));
    }
    // The host's link state as the peer would report it (an interruption and its recovery).
    static void driveLink(Side& side, WebRtcPeer::ConnectionState state) {
        emit side.controller->peer()->connectionStateChanged(state);
    }

    SignalServer server;
    Side host;
    Side controller;
};

bool isKey(const SeenInput& s, SeenInput::Kind kind, unsigned long keysym) {
    return s.kind == kind && s.keysym == keysym;
}

class SessionMediaTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(observer.ok()) << "no X display (the test runs under scripts/with-xvfb)";
        observer.setScreenSaverActive(false);
        observer.discardPending();
    }
    X11InputObserver observer;
};

// ---- host media

TEST_F(SessionMediaTest, PreviewFramesFlowOnceVideoOpensAndEndWithTheSession) {
    Pair p;
    QSignalSpy previewChanged(p.host.controller, &SessionController::hostPreviewFramesChanged);
    EXPECT_EQ(p.host.controller->hostPreviewFrames(), nullptr);
    p.connect(AccessMode::viewOnly);
    ASSERT_TRUE(waitUntil([&] { return p.host.controller->hostPreviewFrames() != nullptr; }));
    EXPECT_EQ(previewChanged.count(), 1);
    EXPECT_NE(p.host.controller->bandwidthMonitor(), nullptr);
    ScreenShareHost* preview = p.host.controller->hostPreviewFrames();
    EXPECT_TRUE(preview->isStarted());

    // The viewer's first request brings a keyframe; what the host sends, its preview sees.
    std::vector<QByteArray> previewed;
    QObject::connect(preview, &ScreenShareHost::previewFrame, preview,
                     [&previewed](const QByteArray& f) { previewed.push_back(f); });
    AckingViewer viewer(p.controller.controller->peer());
    ASSERT_TRUE(waitUntil([&] { return viewer.find(0, [](auto& f) { return f.key; }) >= 0; }));
    auto key = viewer.packet(viewer.find(0, [](auto& f) { return f.key; }));
    EXPECT_EQ(key->width, 1920);
    EXPECT_EQ(key->height, 1080);
    ASSERT_TRUE(waitUntil([&] {
        return !previewed.empty() && std::find(viewer.packets.begin(), viewer.packets.end(),
                                               previewed.front()) != viewer.packets.end();
    }));

    wait(p.host.controller->endSession());
    EXPECT_EQ(p.host.controller->hostPreviewFrames(), nullptr);
    EXPECT_EQ(p.host.controller->bandwidthMonitor(), nullptr);
    EXPECT_EQ(previewChanged.count(), 2);
    EXPECT_FALSE(p.host.controller->inputTransportReady());
}

TEST_F(SessionMediaTest, ReconnectedLinkBringsKeyframeAndDeskReportWithoutBeingAsked) {
    // The link is interrupted and recovers as the peer reports it (driven here; the media link
    // test cuts it for real). The screen does not change meanwhile, so any
    // frame after the recovery is one the host chose to send.
    Pair p;
    p.connect(AccessMode::viewOnly);
    ASSERT_TRUE(waitUntil([&] { return p.host.controller->hostPreviewFrames() != nullptr; }));
    ScreenShareHost* host = p.host.controller->hostPreviewFrames();
    AckingViewer viewer(p.controller.controller->peer());
    ASSERT_TRUE(waitUntil([&] { return viewer.find(0, [](auto& f) { return f.key; }) >= 0; }));
    int deskReports = 0;
    QObject::connect(p.controller.controller->peer()->messagesOn(SessionChannel::control),
                     &PeerChannel::textMessage, p.controller.controller,
                     [&deskReports](const QString& text) {
                         if (QJsonDocument::fromJson(text.toUtf8()).object().contains("desk"))
                             ++deskReports;
                     });
    // The desktop state was reported at the start; read again unchanged, it is not sent again
    // (several report periods pass).
    EXPECT_FALSE(waitUntil([&] { return deskReports > 0; }, 1s));

    QSignalSpy commands(host, &ScreenShareHost::commandSent);
    Pair::driveLink(p.host, WebRtcPeer::ConnectionState::disconnected);
    ASSERT_TRUE(waitUntil([&] { return p.host.controller->linkInterrupted(); }));
    const size_t before = viewer.packets.size();
    Pair::driveLink(p.host, WebRtcPeer::ConnectionState::connected);
    ASSERT_TRUE(waitUntil([&] { return !p.host.controller->linkInterrupted(); }));

    bool keyframeAsked = false;
    for (const auto& args : commands)
        keyframeAsked |= args.at(0).value<CaptureCommand>().kind == CaptureCommand::Kind::keyframe;
    EXPECT_TRUE(keyframeAsked);
    EXPECT_TRUE(waitUntil([&] { return viewer.find(before, [](auto& f) { return f.key; }) >= 0; }));
    // The reconnection sends the unchanged desktop state once more, and only once.
    EXPECT_TRUE(waitUntil([&] { return deskReports == 1; }));
    EXPECT_FALSE(waitUntil([&] { return deskReports > 1; }, 1s));
}

// Two RandR monitors side by side on the Xvfb screen for the test's duration.
class TwoMonitors {
public:
    static constexpr int kRightWidth = 640;
    TwoMonitors() {
        NativeLibraryLoader loader;
        ScreenCapture capture(loader);
        const auto before = capture.enumerateMonitors();
        if (before.isEmpty()) return;
        fullWidth_ = before.front().width;
        height_ = before.front().height;
        leftWidth_ = fullWidth_ - kRightWidth;
        const std::string h = std::to_string(height_);
        ok_ = xrandr("--setmonitor quorvel-left " + std::to_string(leftWidth_) + "/300x" + h +
                     "/200+0+0 screen") == 0 &&
              xrandr("--setmonitor quorvel-right " + std::to_string(kRightWidth) + "/100x" + h +
                     "/200+" + std::to_string(leftWidth_) + "+0 none") == 0;
        for (const MonitorInfo& m : capture.enumerateMonitors()) {
            if (m.width == leftWidth_) left_ = m.index;
            if (m.width == kRightWidth) right_ = m.index;
        }
    }
    ~TwoMonitors() {
        xrandr("--delmonitor quorvel-right");
        xrandr("--delmonitor quorvel-left");
    }
    bool ok() const { return ok_ && left_ >= 0 && right_ >= 0; }
    int left() const { return left_; }
    int right() const { return right_; }
    int leftWidth() const { return leftWidth_; }

private:
    static int xrandr(const std::string& args) {
        return std::system(("xrandr " + args + " >/dev/null 2>&1").c_str());
    }
    bool ok_ = false;
    int fullWidth_ = 0, height_ = 0, leftWidth_ = 0;
    int left_ = -1, right_ = -1;
};

TEST_F(SessionMediaTest, MonitorChoiceBeforeAndDuringASessionMovesCaptureAndInjection) {
    TwoMonitors monitors;
    ASSERT_TRUE(monitors.ok());
    Pair p;

    // Before a session: only the monitor of the next session changes.
    QSignalSpy indexChanged(p.host.controller, &SessionController::monitorIndexChanged);
    p.host.controller->switchHostMonitor(monitors.right());
    EXPECT_EQ(p.host.controller->monitorIndex(), monitors.right());
    EXPECT_EQ(p.host.controller->hostPreviewFrames(), nullptr);
    EXPECT_EQ(indexChanged.count(), monitors.right() == 0 ? 0 : 1);

    p.connect(AccessMode::fullControl);
    ASSERT_TRUE(waitUntil([&] { return p.host.controller->hostPreviewFrames() != nullptr; }));
    AckingViewer viewer(p.controller.controller->peer());
    auto ofWidth = [](int w) {
        return [w](const FramePacket& f) { return f.key && f.width == w; };
    };
    ASSERT_TRUE(waitUntil([&] { return viewer.find(0, ofWidth(TwoMonitors::kRightWidth)) >= 0; }));

    // A click lands on the shared monitor, wherever it is on the desktop.
    struct Step {
        int monitor;
        int width;
        int originX;
    };
    const std::vector<Step> steps = {
        {monitors.right(), TwoMonitors::kRightWidth, monitors.leftWidth()},
        {monitors.left(), monitors.leftWidth(), 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.monitor);
        const size_t from = viewer.packets.size();
        p.host.controller->switchHostMonitor(step.monitor);
        EXPECT_EQ(p.host.controller->monitorIndex(), step.monitor);
        ASSERT_TRUE(waitUntil([&] { return viewer.find(from, ofWidth(step.width)) >= 0; }));
        observer.discardPending();
        p.controller.controller->sendControllerInputEvent(
            RemoteInputEvent::button(T::mouseLeftDown, 10, 20));
        p.controller.controller->sendControllerInputEvent(
            RemoteInputEvent::button(T::mouseLeftUp, 10, 20));
        auto press = awaitInput(observer, SeenInput::buttonPress);
        ASSERT_TRUE(press);
        EXPECT_EQ(press->rootX, step.originX + 10);
        EXPECT_EQ(press->rootY, 20);
        ASSERT_TRUE(awaitInput(observer, SeenInput::buttonRelease));
    }
}

// Counts the debug-output lines that contain a text, while it exists (one at a time).
class LogWatch {
public:
    explicit LogWatch(const char* text) {
        text_ = text;
        count_ = 0;
        previous_ = qInstallMessageHandler(&LogWatch::handle);
    }
    ~LogWatch() { qInstallMessageHandler(previous_); }
    int count() const { return count_; }

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (message.contains(QLatin1String(text_))) ++count_;
        previous_(type, context, message);
    }
    static inline const char* text_ = nullptr;
    static inline int count_ = 0;
    static inline QtMessageHandler previous_ = nullptr;
};

TEST_F(SessionMediaTest, FailedCaptureStartSharesOnceTheHostPicksAWorkingMonitor) {
    // A monitor kept from an earlier session may be gone: the session goes on unshared.
    LogWatch failures("screen sharing did not start");
    Pair p;
    p.host.controller->selectMonitor(9);
    p.connect(AccessMode::viewOnly);
    ASSERT_TRUE(waitUntil([&] { return failures.count() == 1; }));
    EXPECT_EQ(p.host.controller->hostPreviewFrames(), nullptr);
    EXPECT_EQ(p.host.status(), SessionStatus::connected);

    int pointerUpdates = 0;
    QObject::connect(p.controller.controller->peer()->messagesOn(SessionChannel::fast),
                     &PeerChannel::textMessage, p.controller.controller, [&](const QString& text) {
                         if (text.startsWith(QStringLiteral("{\"c\":"))) ++pointerUpdates;
                     });
    p.host.controller->switchHostMonitor(0);
    ASSERT_TRUE(waitUntil([&] { return p.host.controller->hostPreviewFrames() != nullptr; }));
    AckingViewer viewer(p.controller.controller->peer());
    EXPECT_TRUE(waitUntil([&] { return viewer.find(0, [](auto& f) { return f.key; }) >= 0; }));
    // The host's pointer reaches the controller as after a start that worked at once.
    EXPECT_NE(p.host.controller->hostPreviewFrames()->cursorBroadcaster(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return pointerUpdates > 0; }));
}

// ---- remote input on the host

TEST_F(SessionMediaTest, FullControlClickAndTypedTextArriveInTheWindow) {
    Pair p;
    p.connect(AccessMode::fullControl);
    QSignalSpy taps(p.host.controller, &SessionController::tapIndicator);
    QSignalSpy guides(p.host.controller, &SessionController::guideCursorMove);

    p.controller.controller->sendControllerInputEvent(
        RemoteInputEvent::button(T::mouseLeftDown, 110, 70));
    p.controller.controller->sendControllerInputEvent(
        RemoteInputEvent::button(T::mouseLeftUp, 110, 70));
    auto press = awaitInput(observer, SeenInput::buttonPress);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->button, 1u);
    EXPECT_EQ(press->rootX, 110);
    EXPECT_EQ(press->rootY, 70);
    ASSERT_TRUE(awaitInput(observer, SeenInput::buttonRelease));
    // A tap shows in every mode; a move in Full Control is no guide cursor.
    ASSERT_EQ(taps.count(), 1);
    EXPECT_EQ(taps.at(0), (QList<QVariant>{110, 70}));
    EXPECT_EQ(guides.count(), 0);

    // Empty text sends nothing; then Latin letters (one needing Shift) and Bengali letters that
    // are not on the keymap.
    p.controller.controller->sendControllerText(QString());
    p.controller.controller->sendControllerText(QStringLiteral("Hi \u0986\u09AE\u09BF"));
    const std::vector<unsigned long> expected = {0x48, 0x69, 0x20, 0x1000986, 0x10009AE, 0x10009BF};
    EXPECT_EQ(awaitTypedKeys(observer, expected.size()), expected);
}

TEST_F(SessionMediaTest, OutsideFullControlNothingReachesTheWindowButGuideAndTapsShow) {
    Pair p;
    p.connect(AccessMode::guide);
    int marker = 0;
    for (AccessMode mode : {AccessMode::guide, AccessMode::viewOnly}) {
        SCOPED_TRACE(toString(mode).toStdString());
        if (p.host.mode() != mode) p.changeMode(mode);
        observer.discardPending();
        QSignalSpy taps(p.host.controller, &SessionController::tapIndicator);
        QSignalSpy guides(p.host.controller, &SessionController::guideCursorMove);
        SessionController* c = p.controller.controller;
        for (const RemoteInputEvent& e : {
                 RemoteInputEvent::button(T::mouseLeftDown, 50, 51),
                 RemoteInputEvent::button(T::mouseLeftUp, 50, 51),
                 RemoteInputEvent::button(T::mouseRightDown, 60, 60),
                 RemoteInputEvent::button(T::mouseRightUp, 60, 60),
                 RemoteInputEvent::button(T::mouseMiddleDown, 70, 70),
                 RemoteInputEvent::button(T::mouseMiddleUp, 70, 70),
                 RemoteInputEvent::wheel(80, 80, 240),
                 RemoteInputEvent::key(kVkA, true),
                 RemoteInputEvent::key(kVkA, false),
             })
            c->sendControllerInputEvent(e);
        c->sendControllerText(QStringLiteral("x\u0995"));
        // "input" is ordered: once this last press shows as a tap, the host has handled all.
        const int markerX = 900 + marker++;
        c->sendControllerInputEvent(RemoteInputEvent::button(T::mouseLeftDown, markerX, 9));
        ASSERT_TRUE(waitUntil([&] {
            return !taps.isEmpty() && taps.last() == QList<QVariant>{markerX, 9};
        }));
        EXPECT_EQ(taps.first(), (QList<QVariant>{50, 51}));
        EXPECT_EQ(taps.count(), 2);
        // A move goes last: on the unordered channel an earlier one could be overtaken.
        c->sendGuideCursorPosition(40, 41);
        ASSERT_TRUE(waitUntil([&] { return !guides.isEmpty(); }));
        EXPECT_EQ(guides.first(), (QList<QVariant>{40, 41}));
        // Injection would have reached the X server before the events were published.
        auto leaked = observer.next([](const SeenInput&) { return true; }, 300ms);
        EXPECT_FALSE(leaked) << "event kind " << leaked->kind << " at " << leaked->rootX;
    }
}

TEST_F(SessionMediaTest, LeavingFullControlReleasesHeldShiftAndButtonOnTheHost) {
    Pair p;
    p.connect(AccessMode::fullControl);
    p.controller.controller->sendControllerInputEvent(RemoteInputEvent::key(kVkShift, true));
    p.controller.controller->sendControllerInputEvent(
        RemoteInputEvent::button(T::mouseLeftDown, 300, 300));
    ASSERT_TRUE(awaitInput(observer, [](const SeenInput& s) {
        return isKey(s, SeenInput::keyPress, X11InputObserver::kShiftL);
    }));
    ASSERT_TRUE(awaitInput(observer, SeenInput::buttonPress));
    EXPECT_TRUE(observer.held().shift);
    EXPECT_TRUE(observer.held().leftButton);

    p.changeMode(AccessMode::guide);
    EXPECT_TRUE(awaitInput(observer, [](const SeenInput& s) {
        return isKey(s, SeenInput::keyRelease, X11InputObserver::kShiftL);
    }));
    auto up = awaitInput(observer, SeenInput::buttonRelease);
    ASSERT_TRUE(up);
    EXPECT_EQ(up->button, 1u);
    EXPECT_FALSE(observer.held().shift);
    EXPECT_FALSE(observer.held().leftButton);
    ASSERT_NE(p.host.controller->hostInputInjection(), nullptr);
    EXPECT_TRUE(p.host.controller->hostInputInjection()->heldKeys().empty());
    EXPECT_TRUE(p.host.controller->hostInputInjection()->heldButtons().empty());
}

TEST_F(SessionMediaTest, IdleFallbackToViewOnlyOnlyWhenTheSettingIsOn) {
    constexpr int kIdleMs = 1'200;
    for (bool setting : {true, false}) {
        SCOPED_TRACE(setting ? "idle_view_only on" : "idle_view_only off");
        SessionTimings timings = testTimings();
        timings.idleViewOnlyAfter = kIdleMs;
        Pair p(timings);
        p.connect(AccessMode::fullControl);
        // The flag is read at every re-arm: from the first event on it counts.
        wait(p.host.container->idleViewOnly()->setEnabled(setting));

        // Activity at shorter intervals than the idle time keeps Full Control.
        QElapsedTimer activity;
        activity.start();
        for (int i = 1; i <= 5; ++i) {
            p.controller.controller->sendGuideCursorPosition(500 + i, 500);
            waitUntil([&] { return activity.elapsed() >= i * kIdleMs / 2; },
                      std::chrono::milliseconds(kIdleMs));
        }
        EXPECT_EQ(p.host.mode(), AccessMode::fullControl);
        QElapsedTimer idle;
        idle.start();
        const bool fellBack = waitUntil(
            [&] {
                return p.host.mode() == AccessMode::viewOnly &&
                       p.controller.mode() == AccessMode::viewOnly;
            },
            std::chrono::milliseconds(3 * kIdleMs));
        EXPECT_EQ(fellBack, setting);
        if (setting) {
            EXPECT_GE(idle.elapsed(), kIdleMs / 4);
        }
    }
}

TEST_F(SessionMediaTest, LockedScreenReachesTheControllerAsAProtectedDesktop) {
    Pair p;
    p.connect(AccessMode::viewOnly);
    observer.setScreenSaverActive(true);
    ASSERT_TRUE(waitUntil([&] { return p.controller.controller->remoteDesktopState() % 2 == 1; }))
        << p.controller.controller->remoteDesktopState();
    observer.setScreenSaverActive(false);
    EXPECT_TRUE(waitUntil([&] { return p.controller.controller->remoteDesktopState() == 0; }));

    // Reports that no int can hold, or that are not whole, change nothing; the next sound one
    // does (the channel is ordered, so the bad ones were handled by then).
    // The connection goes with this scope: the pair's teardown later reports a state again.
    std::vector<int> seen;
    const QMetaObject::Connection watch =
        QObject::connect(p.controller.controller, &SessionController::remoteDesktopStateChanged,
                         [&] { seen.push_back(p.controller.controller->remoteDesktopState()); });
    for (const char* report :
         {"{\"desk\":1e10}", "{\"desk\":-1e300}", "{\"desk\":2.5}", "{\"desk\":3}"})
        p.host.controller->peer()->sendText(SessionChannel::control, QString::fromLatin1(report));
    EXPECT_TRUE(waitUntil([&] { return p.controller.controller->remoteDesktopState() == 3; }));
    EXPECT_EQ(seen, std::vector<int>{3});
    QObject::disconnect(watch);
}

// ---- the controller's keyboard capture

TEST_F(SessionMediaTest, ControllerCapturesKeysOnlyWithFocusInFullControlWithTheLinkUp) {
    Pair p;
    // Full Control arrives with the consent, before the "input" channel opens: the capture
    // starts as soon as the transport exists.
    p.connect(AccessMode::fullControl);
    SessionController* c = p.controller.controller;
    ASSERT_TRUE(waitUntil([&] { return c->inputCaptureRunning(); }));

    struct Step {
        const char* what;
        std::function<void()> act;
        bool capturing;
        bool keyCapture;
    };
    const std::vector<Step> steps = {
        {"no focus yet", [] {}, true, false},
        {"remote view focused", [c] { c->setControllerKeyboardFocus(true); }, true, true},
        {"link interrupted",
         [&] { Pair::driveLink(p.controller, WebRtcPeer::ConnectionState::disconnected); }, true,
         false},
        {"link back",
         [&] { Pair::driveLink(p.controller, WebRtcPeer::ConnectionState::connected); }, true,
         true},
        {"host switches to Guide", [&] { p.changeMode(AccessMode::guide); }, false, false},
        {"Full Control again", [&] { p.changeMode(AccessMode::fullControl); }, true, true},
        {"focus elsewhere", [c] { c->setControllerKeyboardFocus(false); }, true, false},
        {"focus back", [c] { c->setControllerKeyboardFocus(true); }, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.act();
        EXPECT_TRUE(waitUntil([&] {
            return c->inputCaptureRunning() == step.capturing &&
                   c->keyCaptureOn() == step.keyCapture;
        }));
    }

    // A key pressed on this (the controller's) keyboard is taken and pressed on the host, which
    // holds it until the physical key comes up. The grab starts on the library's own thread, so
    // the press is repeated until one is taken.
    const HostInputInjection* injection = p.host.controller->hostInputInjection();
    ASSERT_NE(injection, nullptr);
    auto hostHolds = [&] {
        const auto& keys = injection->heldKeys();
        return std::find(keys.begin(), keys.end(), kVkA) != keys.end();
    };
    bool taken = false;
    for (int attempt = 0; attempt < 20 && !taken; ++attempt) {
        ASSERT_TRUE(observer.physicalKey(kXkA, true));
        taken = waitUntil(hostHolds, 250ms);
        if (!taken) observer.physicalKey(kXkA, false);
    }
    ASSERT_TRUE(taken);
    observer.physicalKey(kXkA, false);
    EXPECT_TRUE(waitUntil([&] { return !hostHolds(); }));

    wait(c->endSession());
    EXPECT_FALSE(c->inputCaptureRunning());
    EXPECT_FALSE(c->keyCaptureOn());
    EXPECT_FALSE(c->inputTransportReady());
}

}  // namespace
