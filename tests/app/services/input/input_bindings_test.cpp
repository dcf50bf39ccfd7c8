// What the input bindings ask of the native library, call by call and in order, against a
// recording stand-in for quorvel_native (the real library's behaviour on X is covered by the
// end-to-end test).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <vector>

#include "models/remote_input_event.h"
#include "services/input/host_input_injection.h"
#include "services/native/input_bindings.h"
#include "services/native/native_library_loader.h"

namespace quorvel {
namespace {

using T = RemoteInputEventType;

QString binPath(const char* file) {
    return qEnvironmentVariable("QUORVEL_BIN_DIR") + QLatin1Char('/') + QLatin1String(file);
}

// A loader on one of the recording stand-ins.
class Stub {
public:
    explicit Stub(const char* file) : loader(QStringList{binPath(file)}) {
        take_ = loader.requireAs<const char* (*)()>("stub_take_log");
        push_ = loader.requireAs<void (*)(int32_t, int32_t, int32_t, int32_t, int32_t)>(
            "stub_push_hook_record");
        take();
    }
    // The calls since the last take, one per line.
    QStringList take() {
        return QString::fromUtf8(take_()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    void pushHookRecord(int type, int code) { push_(type, 0, 0, code, 0); }

    NativeLibraryLoader loader;

private:
    const char* (*take_)() = nullptr;
    void (*push_)(int32_t, int32_t, int32_t, int32_t, int32_t) = nullptr;
};

QStringList lines(std::initializer_list<const char*> l) {
    QStringList out;
    for (const char* s : l) out << QString::fromLatin1(s);
    return out;
}

TEST(HostInputInjection, EventsBecomeInjectorCallsAndHeldInput) {
    struct Case {
        const char* name;
        std::vector<RemoteInputEvent> events;
        QStringList calls;
        std::vector<int> heldKeys;
        std::vector<MouseButton> heldButtons;
    };
    const Case cases[] = {
        {"a move", {RemoteInputEvent::mouseMove(3, 4)}, lines({"move 3 4"}), {}, {}},
        {"buttons press and release where they happen",
         {RemoteInputEvent::button(T::mouseLeftDown, 1, 2),
          RemoteInputEvent::button(T::mouseRightDown, 3, 4),
          RemoteInputEvent::button(T::mouseMiddleDown, 5, 6),
          RemoteInputEvent::button(T::mouseLeftUp, 7, 8)},
         lines({"move 1 2", "button 0 1", "move 3 4", "button 1 1", "move 5 6", "button 2 1",
                "move 7 8", "button 0 0"}),
         {},
         {MouseButton::right, MouseButton::middle}},
        {"the wheel turns where the pointer is",
         {RemoteInputEvent::wheel(9, 9, -240)},
         lines({"move 9 9", "wheel -240"}),
         {},
         {}},
        {"keys; a release of a key not held is still injected",
         {RemoteInputEvent::key(16, true), RemoteInputEvent::key(65, true),
          RemoteInputEvent::key(16, true), RemoteInputEvent::key(66, false)},
         lines({"key 16 1", "key 65 1", "key 16 1", "key 66 0"}),
         {16, 65},
         {}},
        {"text as UTF-16 units; empty or absent text types nothing",
         {RemoteInputEvent::typedText(QStringLiteral("a\u0995\U0001F600")),
          RemoteInputEvent::typedText(QString()), RemoteInputEvent(T::text)},
         lines({"text 97 2453 55357 56832"}),
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stub stub("input_stub_native.so");
        HostInputInjection injection(stub.loader);
        injection.applyMode(AccessMode::fullControl);
        stub.take();
        for (const RemoteInputEvent& e : c.events) injection.inject(e);
        EXPECT_EQ(stub.take(), c.calls);
        EXPECT_EQ(injection.heldKeys(), c.heldKeys);
        EXPECT_EQ(injection.heldButtons(), c.heldButtons);
    }
}

TEST(HostInputInjection, LeavingFullControlReleasesBeforeTheModeChanges) {
    Stub stub("input_stub_native.so");
    HostInputInjection injection(stub.loader);
    injection.applyMode(AccessMode::fullControl);
    injection.inject(RemoteInputEvent::key(16, true));
    injection.inject(RemoteInputEvent::button(T::mouseLeftDown, 5, 5));
    stub.take();

    injection.applyMode(AccessMode::fullControl);  // staying in Full Control keeps them held
    EXPECT_EQ(stub.take(), lines({"mode 2"}));

    injection.applyMode(AccessMode::guide);
    EXPECT_EQ(stub.take(), lines({"key 16 0", "button 0 0", "mode 1"}));
    EXPECT_TRUE(injection.heldKeys().empty());
    EXPECT_TRUE(injection.heldButtons().empty());

    injection.applyMode(AccessMode::viewOnly);  // nothing held: only the mode
    EXPECT_EQ(stub.take(), lines({"mode 0"}));

    injection.applyMode(AccessMode::fullControl);
    injection.inject(RemoteInputEvent::button(T::mouseRightDown, 1, 1));
    stub.take();
    injection.teardown();
    EXPECT_EQ(stub.take(), lines({"button 1 0", "mode 0"}));
}

TEST(HostInputInjection, WithoutTheLibraryNothingIsInjectedAndNothingThrows) {
    NativeLibraryLoader missing(QStringList{binPath("no_such_library.so")});
    HostInputInjection injection(missing);
    EXPECT_EQ(injection.injector(), nullptr);
    injection.applyMode(AccessMode::fullControl);
    injection.inject(RemoteInputEvent::key(65, true));
    injection.teardown();
    EXPECT_THROW(WindowsInputCapture capture(missing), NativeLibraryError);
    EXPECT_FALSE(DesktopState::open(missing));
}

TEST(InputBindings, OptionalExportsMissing) {
    Stub stub("input_stub_native_partial.so");
    WindowsInputInjector injector(stub.loader);
    EXPECT_FALSE(injector.canTypeText());
    injector.setMode(AccessMode::fullControl);
    EXPECT_FALSE(injector.text(QStringLiteral("abc")));
    EXPECT_FALSE(DesktopState::open(stub.loader)) << "no rs_desktop_state: no reports";

    WindowsInputCapture capture(stub.loader);
    ASSERT_TRUE(capture.start());
    capture.setCaptureKeys(true);  // cannot be switched: nothing happens
    capture.stop();
    EXPECT_EQ(stub.take(), lines({"mode 2", "hooks start", "hooks stop"}));
}

TEST(InputBindings, DesktopStateReadsTheBits) {
    Stub stub("input_stub_native.so");
    auto setState = stub.loader.requireAs<void (*)(int32_t)>("stub_set_desktop_state");
    auto state = DesktopState::open(stub.loader);
    ASSERT_TRUE(state);
    for (int bits : {0, 1, 3, 2}) {
        setState(bits);
        EXPECT_EQ(state->read(), bits);
    }
    setState(0);
}

TEST(InputBindings, CaptureDrainsKeysAndSkipsPastAnUnknownRecord) {
    Stub stub("input_stub_native.so");
    WindowsInputCapture capture(stub.loader);
    std::vector<RemoteInputEvent> events;
    QObject::connect(&capture, &WindowsInputCapture::events, &capture,
                     [&events](const RemoteInputEvent& e) { events.push_back(e); });
    stub.pushHookRecord(8, 65);
    stub.pushHookRecord(42, 1);  // not a code this app knows: ends that tick's drain
    stub.pushHookRecord(9, 65);
    ASSERT_TRUE(capture.start());
    capture.setCaptureKeys(true);

    QElapsedTimer timer;
    timer.start();
    while (events.size() < 2 && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], RemoteInputEvent::key(65, true));
    EXPECT_EQ(events[1], RemoteInputEvent::key(65, false));

    capture.dispose();
    EXPECT_FALSE(capture.isRunning());
    EXPECT_EQ(stub.take(),
              lines({"hooks start", "capture keys 1", "capture keys 0", "hooks stop"}));
    stub.pushHookRecord(8, 66);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 30);
    EXPECT_EQ(events.size(), 2u) << "a disposed capture drains no more";
}

}  // namespace
}  // namespace quorvel
