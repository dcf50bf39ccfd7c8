// Remote input end to end on a real Xvfb: the controller's transport sends over a real peer
// link, the host's transport hands what it receives to the injection binding, and an X client
// window on the display records what arrives. Also the desktop-state reader and the local
// keyboard capture on the same display.
#include <gtest/gtest.h>

#include <QString>

#include <memory>
#include <vector>

#include "models/remote_input_event.h"
#include "services/input/host_input_injection.h"
#include "services/input/remote_input_transport.h"
#include "services/native/input_bindings.h"
#include "services/native/native_library_loader.h"
#include "support/x11_input_observer.h"
#include "webrtc_test_support.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::SeenInput;
using test::X11InputObserver;
using testing::PeerPair;
using testing::waitUntil;
using T = RemoteInputEventType;

constexpr int kVkShift = 16;
constexpr int kVkA = 65;
constexpr unsigned long kXkA = 0x61;  // XK_a

class InputEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(observer.ok()) << "no X display (the test runs under scripts/with-xvfb)";
        peers.connect();
        QObject::connect(&receiver, &RemoteInputTransport::received, &receiver,
                         [this](const RemoteInputEvent& e) {
                             ++receivedCount;
                             injection.inject(e);
                         });
        ASSERT_NE(injection.injector(), nullptr) << "quorvel_native not found beside the test";
        injection.setMonitorOrigin(0, 0);
        observer.discardPending();
    }
    void TearDown() override { injection.teardown(); }

    // Waits until the host has handled `count` events, then moves the pointer straight to a
    // spot of its own: once that motion is seen, the X server has processed everything the
    // host injected before. Answers the first key or button event that came before it.
    std::optional<SeenInput> keyOrButtonBeforeSettling(int count) {
        EXPECT_TRUE(waitUntil([&] { return receivedCount >= count; }, 5s));
        static int n = 0;
        const int x = 1500 + n++;
        EXPECT_TRUE(injection.injector()->moveMouse(x, 7));
        auto s = awaitInput(observer, [x](const SeenInput& s) {
            return s.isKeyOrButton() || (s.kind == SeenInput::motion && s.rootX == x);
        });
        EXPECT_TRUE(s.has_value());
        if (s && s->isKeyOrButton()) return s;
        return std::nullopt;
    }

    X11InputObserver observer;
    NativeLibraryLoader loader;
    PeerPair peers;
    RemoteInputTransport sender{peers.controller.get()};
    RemoteInputTransport receiver{peers.host.get()};
    HostInputInjection injection{loader};
    int receivedCount = 0;
};

TEST_F(InputEndToEnd, FullControlClickAndTextArriveInTheWindow) {
    injection.applyMode(AccessMode::fullControl);
    injection.setMonitorOrigin(100, 50);

    sender.send(RemoteInputEvent::button(T::mouseLeftDown, 10, 20));
    sender.send(RemoteInputEvent::button(T::mouseLeftUp, 10, 20));
    auto press = awaitInput(observer, SeenInput::buttonPress);
    ASSERT_TRUE(press);
    EXPECT_EQ(press->button, 1u);
    EXPECT_EQ(press->rootX, 110);
    EXPECT_EQ(press->rootY, 70);
    auto release = awaitInput(observer, SeenInput::buttonRelease);
    ASSERT_TRUE(release);
    EXPECT_EQ(release->button, 1u);

    // Latin letters on the keymap, one needing Shift, and Bengali letters that are not.
    sender.send(RemoteInputEvent::typedText(QStringLiteral("Hi \u0986\u09AE\u09BF")));
    const std::vector<unsigned long> expected = {0x48, 0x69, 0x20, 0x1000986, 0x10009AE, 0x10009BF};
    EXPECT_EQ(awaitTypedKeys(observer, expected.size()), expected);
}

TEST_F(InputEndToEnd, OutsideFullControlTheLibraryInjectsNothing) {
    // The host here hands every event to the injector whatever the mode, as a host whose own
    // check failed would: the library's check alone must keep the window untouched.
    for (AccessMode mode : {AccessMode::guide, AccessMode::viewOnly}) {
        SCOPED_TRACE(toString(mode).toStdString());
        injection.applyMode(mode);
        observer.discardPending();
        const int before = receivedCount;
        const std::vector<RemoteInputEvent> events = {
            RemoteInputEvent::mouseMove(40, 40),
            RemoteInputEvent::button(T::mouseLeftDown, 50, 50),
            RemoteInputEvent::button(T::mouseLeftUp, 50, 50),
            RemoteInputEvent::button(T::mouseRightDown, 60, 60),
            RemoteInputEvent::button(T::mouseRightUp, 60, 60),
            RemoteInputEvent::button(T::mouseMiddleDown, 70, 70),
            RemoteInputEvent::button(T::mouseMiddleUp, 70, 70),
            RemoteInputEvent::wheel(80, 80, 240),
            RemoteInputEvent::key(kVkA, true),
            RemoteInputEvent::key(kVkA, false),
            RemoteInputEvent::typedText(QStringLiteral("x\u0995")),
        };
        for (const RemoteInputEvent& e : events) sender.send(e);
        auto leaked = keyOrButtonBeforeSettling(before + static_cast<int>(events.size()));
        EXPECT_FALSE(leaked) << "event kind " << leaked->kind;
    }
}

TEST_F(InputEndToEnd, LeavingFullControlReleasesHeldShiftAndButton) {
    injection.applyMode(AccessMode::fullControl);
    sender.send(RemoteInputEvent::key(kVkShift, true));
    sender.send(RemoteInputEvent::button(T::mouseLeftDown, 300, 300));
    auto shiftDown = awaitInput(observer, [](const SeenInput& s) {
        return s.kind == SeenInput::keyPress && s.keysym == X11InputObserver::kShiftL;
    });
    ASSERT_TRUE(shiftDown);
    ASSERT_TRUE(awaitInput(observer, SeenInput::buttonPress));
    EXPECT_TRUE(observer.held().shift);
    EXPECT_TRUE(observer.held().leftButton);
    EXPECT_EQ(injection.heldKeys(), std::vector<int>{kVkShift});
    EXPECT_EQ(injection.heldButtons(), std::vector<MouseButton>{MouseButton::left});

    injection.applyMode(AccessMode::guide);
    auto shiftUp = awaitInput(observer, [](const SeenInput& s) {
        return s.kind == SeenInput::keyRelease && s.keysym == X11InputObserver::kShiftL;
    });
    EXPECT_TRUE(shiftUp);
    auto buttonUp = awaitInput(observer, SeenInput::buttonRelease);
    ASSERT_TRUE(buttonUp);
    EXPECT_EQ(buttonUp->button, 1u);
    EXPECT_FALSE(observer.held().shift);
    EXPECT_FALSE(observer.held().leftButton);
    EXPECT_TRUE(injection.heldKeys().empty());
    EXPECT_TRUE(injection.heldButtons().empty());
}

TEST_F(InputEndToEnd, DesktopStateReadsTheLockedScreen) {
    auto state = DesktopState::open(loader);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->read(), 0);
    observer.setScreenSaverActive(true);
    EXPECT_EQ(state->read(), DesktopState::kProtectedScreen);
    observer.setScreenSaverActive(false);
    EXPECT_EQ(state->read(), 0);
}

TEST_F(InputEndToEnd, CapturedLocalKeysTravelToTheHost) {
    // The controller's path: keys taken from the local keyboard while our window is active,
    // drained by the binding and sent as they come.
    WindowsInputCapture capture(loader);
    QObject::connect(&capture, &WindowsInputCapture::events, &sender,
                     [this](const RemoteInputEvent& e) { sender.send(e); });
    std::vector<RemoteInputEvent> arrived;
    QObject::connect(&receiver, &RemoteInputTransport::received, &receiver,
                     [&arrived](const RemoteInputEvent& e) { arrived.push_back(e); });
    ASSERT_TRUE(capture.start());
    capture.setCaptureKeys(true);
    // The grab behind capture starts on the library's thread; press until the first is taken.
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!arrived.empty()) return true;
            observer.physicalKey(kXkA, true);
            observer.physicalKey(kXkA, false);
            return waitUntil([&] { return !arrived.empty(); }, 50ms);
        },
        5s));
    ASSERT_TRUE(waitUntil([&] { return arrived.size() >= 2; }, 5s));
    EXPECT_EQ(arrived[0].type(), T::keyDown);
    EXPECT_EQ(arrived[0].vkCode(), kVkA);
    EXPECT_EQ(arrived[1].type(), T::keyUp);
    EXPECT_EQ(arrived[1].vkCode(), kVkA);

    capture.dispose();
    EXPECT_FALSE(capture.isRunning());
}

}  // namespace
}  // namespace quorvel
