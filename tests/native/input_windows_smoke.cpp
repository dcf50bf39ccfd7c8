// Windows program that drives the input, keyboard-hook and desktop-state exports through their
// Windows backend, run under Wine by wine_smoke.sh. A window of its own observes what
// SendInput delivers; one physical key comes from the X side (the runner types it when this
// program prints READY), which Wine hands over as hardware input, not as injected input.
//
// Prints one line per check and exits non-zero when any failed.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "rs_desktop.h"
#include "rs_hooks.h"
#include "rs_input.h"
#include "windows_probe.h"

namespace {

using windows_probe::pumpUntil;

std::vector<std::wstring> g_seen;  // messages the window received, as text
int g_failed = 0;
int g_passed = 0;

void note(const wchar_t* what, WPARAM value) {
    g_seen.push_back(std::wstring(what) + L" " + std::to_wstring(value));
}

LRESULT CALLBACK windowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    switch (m) {
        case WM_KEYDOWN:
            note(L"down", w);
            if ((l >> 24) & 1) note(L"extended", w);  // the extended-key bit of the message
            break;
        case WM_KEYUP:
            note(L"up", w);
            break;
        case WM_CHAR:
            note(L"char", w);
            break;
        case WM_LBUTTONDOWN:
            note(L"lbutton", 0);
            break;
        case WM_RBUTTONDOWN:
            note(L"rbutton", 0);
            break;
        case WM_MOUSEWHEEL:
            note(L"wheel", static_cast<WPARAM>(GET_WHEEL_DELTA_WPARAM(w)));
            break;
        default:
            break;
    }
    return DefWindowProcW(h, m, w, l);
}

bool seen(const std::wstring& what) {
    for (const auto& s : g_seen)
        if (s == what) return true;
    return false;
}

void check(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    ok ? ++g_passed : ++g_failed;
}
#define CHECK(c) check((c), #c)

}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    WNDCLASSW wc{};
    wc.lpfnWndProc = windowProc;
    wc.lpszClassName = L"QuorvelInputSmoke";
    wc.hInstance = GetModuleHandleW(nullptr);
    RegisterClassW(&wc);
    HWND window = CreateWindowW(wc.lpszClassName, L"smoke", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0,
                                640, 480, nullptr, nullptr, wc.hInstance, nullptr);
    SetForegroundWindow(window);
    SetFocus(window);
    CHECK(pumpUntil([&] { return GetForegroundWindow() == window; }));

    // Desktop state: a normal desktop with our own window in front.
    CHECK(rs_desktop_state() == 0);

    // The mode gate.
    rs_input_set_mode(1);
    CHECK(rs_input_key(65, 1) == 0);
    CHECK(rs_input_mouse_button(0, 1) == 0);
    CHECK(rs_input_mouse_wheel(120) == 0);
    const uint16_t one[] = {'a'};
    CHECK(rs_input_text(one, 1) == 0);
    rs_input_set_mode(2);
    CHECK(rs_input_mouse_button(3, 1) == 0);
    CHECK(rs_input_text(nullptr, 1) == 0);
    CHECK(rs_input_text(one, 0) == 0);

    // Pointer: monitor position plus origin.
    rs_input_set_monitor_origin(10, 20);
    CHECK(rs_input_move_mouse(100, 100) == 1);
    POINT p{};
    GetCursorPos(&p);
    CHECK(p.x == 110 && p.y == 120);

    g_seen.clear();
    CHECK(rs_input_mouse_button(0, 1) == 1);
    CHECK(rs_input_mouse_button(0, 0) == 1);
    CHECK(rs_input_mouse_wheel(120) == 1);
    CHECK(pumpUntil([] { return seen(L"lbutton 0") && seen(L"wheel 120"); }));

    // Keys, the extended Left arrow included.
    g_seen.clear();
    CHECK(rs_input_key(65, 1) == 1);
    CHECK(rs_input_key(65, 0) == 1);
    CHECK(rs_input_key(37, 1) == 1);
    CHECK(rs_input_key(37, 0) == 1);
    CHECK(pumpUntil([] { return seen(L"down 65") && seen(L"up 65") && seen(L"up 37"); }));
    CHECK(seen(L"extended 37"));
    CHECK(!seen(L"extended 65"));

    // Text: a line feed is the Enter key, everything else a Unicode character.
    g_seen.clear();
    const uint16_t text[] = {'x', 10, 0x0995, 0xD83D, 0xDE00};
    CHECK(rs_input_text(text, 5) == 1);
    CHECK(pumpUntil([] {
        return seen(L"char 120") && seen(L"down 13") && seen(L"char 2453") && seen(L"char 55357") &&
               seen(L"char 56832");
    }));

    // Keyboard hook: one thread however often it is started; injected keys pass through.
    // Start gives the thread 50 ms to report in; a loaded machine may need a second start,
    // which answers 1 once the thread runs.
    CHECK(pumpUntil([] { return rs_hooks_start() == 1; }));
    CHECK(rs_hooks_start() == 1);
    rs_hooks_set_capture_keys(1);
    g_seen.clear();
    rs_input_key(66, 1);
    rs_input_key(66, 0);
    CHECK(pumpUntil([] { return seen(L"up 66"); }));
    int32_t t = 0, x = 0, y = 0, c = 0, d = 0;
    CHECK(rs_hooks_poll_event(&t, &x, &y, &c, &d) == 0);

    // A physical key while our window is in front: captured, and kept from the window.
    g_seen.clear();
    std::printf("READY\n");
    std::vector<std::pair<int32_t, int32_t>> hooked;
    CHECK(pumpUntil(
        [&] {
            while (rs_hooks_poll_event(&t, &x, &y, &c, &d) == 1) hooked.emplace_back(t, c);
            return hooked.size() >= 2;
        },
        15000));
    const bool downThenUp = hooked.size() == 2 && hooked[0].first == RS_HOOK_KEY_DOWN &&
                            hooked[0].second == 67 && hooked[1].first == RS_HOOK_KEY_UP &&
                            hooked[1].second == 67;
    CHECK(downThenUp);
    CHECK(!seen(L"down 67"));
    rs_hooks_stop();
    CHECK(rs_hooks_poll_event(&t, &x, &y, &c, &d) == 0);

    rs_input_set_mode(0);
    DestroyWindow(window);
    std::printf("%d passed, %d failed\n", g_passed, g_failed);
    return g_failed ? 1 : 0;
}
