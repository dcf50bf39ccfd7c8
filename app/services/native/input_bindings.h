// App-side bindings of the native input families: injection (rs_input_*), the local keyboard
// capture (rs_hooks_*) and the desktop state (rs_desktop_state). Each wrapper binds its exports
// by name through a NativeLibraryLoader and throws NativeLibraryError when the library or a
// required export is missing; callers catch that and carry on without the feature.
//
// Threads: the UI thread. The native keyboard capture runs a thread of the library's own that
// only fills a queue; WindowsInputCapture's drain timer is its only reader.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <optional>

#include "models/remote_input_event.h"
#include "models/session_state.h"
#include "services/input/local_key_capture.h"

namespace quorvel {

class NativeLibraryLoader;

// Host: replays received events on this machine. The library keeps its own copy of the access
// mode and refuses buttons, wheel, keys and text unless it is Full Control, whatever the app
// believes; moves are not gated there (the app moves only in Full Control).
class WindowsInputInjector {
public:
    // Binds every export; rs_input_text is optional. Throws NativeLibraryError.
    explicit WindowsInputInjector(NativeLibraryLoader& loader);

    void setMode(AccessMode mode);
    // Desktop position of the shared monitor's top-left pixel (the capture's origin).
    void setMonitorOrigin(int x, int y);
    // x, y in pixels of the shared monitor; true when the pointer ends there.
    bool moveMouse(int x, int y);
    // True when sent, false when refused (not Full Control).
    bool mouseButton(MouseButton button, bool down);
    bool mouseWheel(int delta);
    bool key(int vkCode, bool down);
    // Types the text's UTF-16 code units. False, and nothing typed, for an empty text, a library
    // without rs_input_text, or a refusal.
    bool text(const QString& text);
    bool canTypeText() const { return text_ != nullptr; }

private:
    void (*setMode_)(int32_t) = nullptr;
    void (*setMonitorOrigin_)(int32_t, int32_t) = nullptr;
    int32_t (*moveMouse_)(int32_t, int32_t) = nullptr;
    int32_t (*mouseButton_)(int32_t, int32_t) = nullptr;
    int32_t (*mouseWheel_)(int32_t) = nullptr;
    int32_t (*key_)(int32_t, int32_t) = nullptr;
    int32_t (*text_)(const uint16_t*, int32_t) = nullptr;
};

// Controller: the local keyboard, taken away from this machine while key capture is on and one
// of this process's windows is active, turned into keyDown/keyUp events for the host.
class WindowsInputCapture : public LocalKeyCapture {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDrainPeriod{8};

    // Binds rs_hooks_start/stop/poll_event (required) and rs_hooks_set_capture_keys (optional).
    // Throws NativeLibraryError. Nothing runs before start().
    explicit WindowsInputCapture(NativeLibraryLoader& loader, QObject* parent = nullptr);
    // Stops the native capture thread if this instance started it.
    ~WindowsInputCapture() override;

    // True when the native capture thread runs; only then does the drain timer start.
    bool start() override;
    // Whether keys are taken (only while this process's window is active). No-op when the
    // library cannot switch it.
    void setCaptureKeys(bool on) override;
    // Key capture off, drain timer stopped, native thread stopped. start() may follow.
    void stop() override;
    // stop(), and events() fires no more.
    void dispose() override;
    bool isRunning() const override { return running_; }

private:
    void drain();

    int32_t (*start_)() = nullptr;
    void (*stop_)() = nullptr;
    int32_t (*poll_)(int32_t*, int32_t*, int32_t*, int32_t*, int32_t*) = nullptr;
    void (*setCaptureKeys_)(int32_t) = nullptr;
    QTimer drainTimer_;
    bool running_ = false;
    bool disposed_ = false;
};

// Host: why the shared screen may not be seen or controlled right now.
class DesktopState {
public:
    // Bit 0: a protected screen (lock screen, sign-in, elevation prompt) is showing.
    static constexpr int kProtectedScreen = 1;
    // Bit 1: a window of an elevated process is in front and cannot be controlled from here.
    static constexpr int kElevatedForeground = 2;

    // Nothing when the library cannot be opened or lacks rs_desktop_state.
    static std::optional<DesktopState> open(NativeLibraryLoader& loader);
    // The current bits.
    int read() const;

private:
    explicit DesktopState(int32_t (*read)()) : read_(read) {}
    int32_t (*read_)() = nullptr;
};

}  // namespace quorvel
