// Desktop state on Windows: the input desktop and the elevation of the foreground's owner.
#include <windows.h>

#include <cwchar>

#include "desktop_backend.h"
#include "rs_desktop.h"

namespace quorvel::native::desktop {
namespace {

struct HandleCloser {
    HANDLE h = nullptr;
    ~HandleCloser() {
        if (h) CloseHandle(h);
    }
};

bool inputDesktopProtected() {
    HDESK desk = OpenInputDesktop(0, FALSE, DESKTOP_READOBJECTS);
    if (!desk) return true;
    wchar_t name[64] = {};
    DWORD needed = 0;
    bool other = false;
    if (GetUserObjectInformationW(desk, UOI_NAME, name, sizeof name, &needed)) {
        name[63] = 0;
        other = _wcsicmp(name, L"Default") != 0;
    }
    CloseDesktop(desk);
    return other;
}

bool elevated(HANDLE token) {
    TOKEN_ELEVATION e{};
    DWORD size = 0;
    return GetTokenInformation(token, TokenElevation, &e, sizeof e, &size) && e.TokenIsElevated;
}

bool thisProcessElevated() {
    HandleCloser token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token.h)) return false;
    return elevated(token.h);
}

bool foregroundElevated() {
    HWND w = GetForegroundWindow();
    if (!w) return false;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    if (pid == 0 || pid == GetCurrentProcessId()) return false;
    HandleCloser process;
    process.h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process.h) return GetLastError() == ERROR_ACCESS_DENIED;
    HandleCloser token;
    if (!OpenProcessToken(process.h, TOKEN_QUERY, &token.h))
        return GetLastError() == ERROR_ACCESS_DENIED;
    return elevated(token.h);
}

}  // namespace

int32_t state() {
    int32_t bits = inputDesktopProtected() ? RS_DESKTOP_PROTECTED : 0;
    // An elevated host can drive elevated windows, so only a non-elevated one checks.
    if (!thisProcessElevated() && foregroundElevated()) bits |= RS_DESKTOP_ELEVATED_FOREGROUND;
    return bits;
}

}  // namespace quorvel::native::desktop
