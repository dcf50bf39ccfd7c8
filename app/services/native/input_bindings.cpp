/*
 * Implements the three native input wrappers. The injector forwards each call to its bound export
 * and turns a nonzero return into true. The capture starts the native hooks, then a precise timer
 * runs drain() every kDrainPeriod to pull queued records and emit them as events. stop() and the
 * destructor undo start(), and dispose() also ends emission for good. DesktopState binds its
 * single export on open() and yields nothing when that fails.
 */
#include "services/native/input_bindings.h"

#include <exception>
#include <limits>

#include "services/native/native_library_loader.h"

namespace quorvel {

// ---- WindowsInputInjector ----

WindowsInputInjector::WindowsInputInjector(NativeLibraryLoader& loader)
    : setMode_(loader.requireAs<void (*)(int32_t)>("rs_input_set_mode")),
      setMonitorOrigin_(
          loader.requireAs<void (*)(int32_t, int32_t)>("rs_input_set_monitor_origin")),
      moveMouse_(loader.requireAs<int32_t (*)(int32_t, int32_t)>("rs_input_move_mouse")),
      mouseButton_(loader.requireAs<int32_t (*)(int32_t, int32_t)>("rs_input_mouse_button")),
      mouseWheel_(loader.requireAs<int32_t (*)(int32_t)>("rs_input_mouse_wheel")),
      key_(loader.requireAs<int32_t (*)(int32_t, int32_t)>("rs_input_key")),
      text_(loader.resolveAs<int32_t (*)(const uint16_t*, int32_t)>("rs_input_text")) {}

void WindowsInputInjector::setMode(AccessMode mode) {
    // The library numbers the modes as AccessMode orders them.
    setMode_(static_cast<int32_t>(mode));
}

void WindowsInputInjector::setMonitorOrigin(int x, int y) {
    setMonitorOrigin_(x, y);
}

bool WindowsInputInjector::moveMouse(int x, int y) {
    return moveMouse_(x, y) != 0;
}

bool WindowsInputInjector::mouseButton(MouseButton button, bool down) {
    return mouseButton_(static_cast<int32_t>(button), down ? 1 : 0) != 0;
}

bool WindowsInputInjector::mouseWheel(int delta) {
    return mouseWheel_(delta) != 0;
}

bool WindowsInputInjector::key(int vkCode, bool down) {
    return key_(vkCode, down ? 1 : 0) != 0;
}

bool WindowsInputInjector::text(const QString& text) {
    // Checks text_ first, so a library without rs_input_text is never called.
    if (!text_ || text.isEmpty()) return false;
    // QString holds UTF-16 already; the library only reads the units during the call.
    if (text.size() > std::numeric_limits<int32_t>::max()) return false;
    return text_(reinterpret_cast<const uint16_t*>(text.utf16()),
                 static_cast<int32_t>(text.size())) != 0;
}

// ---- WindowsInputCapture ----

WindowsInputCapture::WindowsInputCapture(NativeLibraryLoader& loader, QObject* parent)
    : LocalKeyCapture(parent),
      start_(loader.requireAs<int32_t (*)()>("rs_hooks_start")),
      stop_(loader.requireAs<void (*)()>("rs_hooks_stop")),
      poll_(loader.requireAs<int32_t (*)(int32_t*, int32_t*, int32_t*, int32_t*, int32_t*)>(
          "rs_hooks_poll_event")),
      setCaptureKeys_(loader.resolveAs<void (*)(int32_t)>("rs_hooks_set_capture_keys")) {
    drainTimer_.setInterval(kDrainPeriod);
    // PreciseTimer keeps the 8 ms period close to millisecond accuracy, so queued keys are
    // forwarded promptly.
    drainTimer_.setTimerType(Qt::PreciseTimer);
    connect(&drainTimer_, &QTimer::timeout, this, &WindowsInputCapture::drain);
}

WindowsInputCapture::~WindowsInputCapture() {
    // Stops only when running, so destroying an instance that never started does not call
    // rs_hooks_stop.
    if (running_) stop();
}

bool WindowsInputCapture::start() {
    if (disposed_) return false;
    // A zero return means the native thread did not start; running_ and the timer stay off.
    if (start_() == 0) return false;
    running_ = true;
    drainTimer_.start();
    return true;
}

void WindowsInputCapture::setCaptureKeys(bool on) {
    if (setCaptureKeys_) setCaptureKeys_(on ? 1 : 0);
}

void WindowsInputCapture::stop() {
    // Key capture is switched off before the hooks stop, so this machine gets its keys back first.
    if (setCaptureKeys_) setCaptureKeys_(0);
    drainTimer_.stop();
    stop_();
    running_ = false;
}

void WindowsInputCapture::dispose() {
    stop();
    // Set after stop(): drain's loop condition then emits nothing more, and start() refuses from
    // now on.
    disposed_ = true;
}

void WindowsInputCapture::drain() {
    int32_t type = 0, x = 0, y = 0, code = 0, data = 0;
    // Reads records until poll returns 0 or dispose() has run; each record fills the five
    // out-values.
    while (!disposed_ && poll_(&type, &x, &y, &code, &data) != 0) {
        RemoteInputEventType eventType;
        try {
            // An unknown type ends this drain, and the record just read is not emitted.
            eventType = RemoteInputEvent::typeFromNativeCode(type);
        } catch (const std::exception&) {
            return;  // a record this app does not know: leave the rest for the next tick
        }
        Q_EMIT events(RemoteInputEvent(eventType, x, y, code, data));
    }
}

// ---- DesktopState ----

std::optional<DesktopState> DesktopState::open(NativeLibraryLoader& loader) {
    // resolveAs opens the library and may throw; that failure gives nothing, the same as a missing
    // export.
    try {
        auto read = loader.resolveAs<int32_t (*)()>("rs_desktop_state");
        if (!read) return std::nullopt;
        return DesktopState(read);
    } catch (const NativeLibraryError&) {
        return std::nullopt;
    }
}

int DesktopState::read() const {
    // Calls the export on every read; the result carries the kProtectedScreen and
    // kElevatedForeground bits.
    return read_();
}

}  // namespace quorvel
