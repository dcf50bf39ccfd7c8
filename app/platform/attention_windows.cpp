// Windows: keep-awake through SetThreadExecutionState (looked up in kernel32 once); attention
// by restoring, raising and flashing the app's own top-level window.
#include "platform/attention.h"

#include <QGuiApplication>
#include <QWindow>

#include <windows.h>

namespace quorvel {

namespace {

// Only plain windows count, and a handle is taken only when GetWindowThreadProcessId shows this
// process owns it.
HWND appWindow() {
    const DWORD self = GetCurrentProcessId();
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->type() != Qt::Window) continue;
        auto hwnd = reinterpret_cast<HWND>(window->winId());
        DWORD owner = 0;
        GetWindowThreadProcessId(hwnd, &owner);
        if (hwnd && owner == self) return hwnd;
    }
    return nullptr;
}

using SetStateFn = EXECUTION_STATE(WINAPI*)(EXECUTION_STATE);

// Looked up once; when the lookup fails set() changes nothing.
SetStateFn setThreadExecutionState() {
    static const SetStateFn fn = [] {
        HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        return kernel ? reinterpret_cast<SetStateFn>(reinterpret_cast<void*>(
                            GetProcAddress(kernel, "SetThreadExecutionState")))
                      : nullptr;
    }();
    return fn;
}

}  // namespace

void IncomingRequestAlert::show() {
    try {
        HWND hwnd = appWindow();
        if (!hwnd) return;
        if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
        SetForegroundWindow(hwnd);
        FLASHWINFO info{};
        info.cbSize = sizeof(info);
        info.hwnd = hwnd;
        // FLASHW_TIMERNOFG with a zero count flashes until the window comes to the foreground.
        info.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
        info.uCount = 0;
        info.dwTimeout = 0;
        FlashWindowEx(&info);
    } catch (...) {
        // Best effort.
    }
}

// Nothing to keep: the execution state is held by Windows for the calling thread.
struct KeepAwake::Impl {};

KeepAwake::KeepAwake() : impl_(std::make_unique<Impl>()) {}

KeepAwake::~KeepAwake() {
    set(false);
}

void KeepAwake::set(bool on) {
    if (on == on_) return;
    on_ = on;
    // ES_CONTINUOUS keeps the flags until the next call, and ES_CONTINUOUS alone clears the
    // earlier system and display requirements.
    if (SetStateFn fn = setThreadExecutionState())
        fn(on ? (ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED) : ES_CONTINUOUS);
}

}  // namespace quorvel
