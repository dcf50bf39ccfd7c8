// What the Windows test programs run under Wine share: the count of failed checks, the lookup of
// the native library's exports, and the message pump that keeps their windows alive.
#pragma once

#include <windows.h>

#include <cstdio>

namespace windows_probe {

inline int failures = 0;

// quorvel_native.dll from beside the program; none (and a FAIL line) when it does not load.
inline HMODULE loadNative() {
    HMODULE lib = LoadLibraryW(L"quorvel_native.dll");
    if (!lib) std::printf("FAIL quorvel_native.dll did not load (%lu)\n", GetLastError());
    return lib;
}

// A missing export prints "FAIL export <name> missing" and counts as a failure.
template <typename T>
T bind(HMODULE lib, const char* name) {
    auto p = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
    if (!p) {
        std::printf("FAIL export %s missing\n", name);
        ++failures;
    }
    return p;
}

// Dispatches the messages this thread has now.
inline void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// Dispatches messages until cond holds or the time is up.
template <typename Cond>
bool pumpUntil(Cond cond, DWORD limitMs = 5000) {
    const DWORD start = GetTickCount();
    for (;;) {
        pump();
        if (cond()) return true;
        if (GetTickCount() - start > limitMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
}

}  // namespace windows_probe
