// Windows program that drives the overlay exports through their Windows backend, run under Wine
// (tests/native/overlay.cmake): the layered, click-through, top-most window appears with the
// first drawing, shows it on the screen, lets clicks through to the window below, and hides again
// when cleared and after the fade.
//
// Prints one line per check and exits non-zero when any failed.
#include <windows.h>

#include <cstdio>

#include "rs_overlay.h"
#include "windows_probe.h"

namespace {

using windows_probe::pumpUntil;

int g_failed = 0;
bool g_clicked = false;

void check(bool ok, const char* what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
    std::fflush(stdout);
    if (!ok) ++g_failed;
}

LRESULT CALLBACK belowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_LBUTTONDOWN) g_clicked = true;
    return DefWindowProcW(h, m, w, l);
}

HWND overlay() {
    return FindWindowW(L"QuorvelScreenOverlay", nullptr);
}

void arrow(int64_t key) {
    rs_overlay_annotation(RS_OVERLAY_START, key, RS_OVERLAY_ARROW, 100, 100);
    rs_overlay_annotation(RS_OVERLAY_POINT, key, RS_OVERLAY_ARROW, 300, 100);
}

}  // namespace

int main() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = belowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"OverlaySmokeBelow";
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    RegisterClassW(&wc);
    HWND below = CreateWindowExW(0, wc.lpszClassName, L"below", WS_POPUP | WS_VISIBLE, 0, 0, 400,
                                 200, nullptr, nullptr, wc.hInstance, nullptr);
    check(below != nullptr, "a window to click");
    pumpUntil([] { return false; }, 300);

    rs_overlay_clear();  // before any drawing: no window is made
    check(overlay() == nullptr, "clear alone makes no window");

    rs_overlay_annotation(7, 1, 0, 1, 1);  // unknown type
    check(overlay() == nullptr, "an unknown event type makes no window");

    check(rs_overlay_set_origin(10, 10) == 1, "set origin on the primary monitor");
    arrow(1);
    HWND ov = overlay();
    check(ov != nullptr, "the first drawing makes the window");
    check(pumpUntil([&] { return ov && IsWindowVisible(ov); }), "the window shows");
    const LONG_PTR ex = ov ? GetWindowLongPtrW(ov, GWL_EXSTYLE) : 0;
    const LONG_PTR want =
        WS_EX_LAYERED | WS_EX_TRANSPARENT | WS_EX_TOPMOST | WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW;
    check((ex & want) == want, "layered, transparent, top-most, no-activate tool window");
    check(ov && SendMessageW(ov, WM_NCHITTEST, 0, MAKELPARAM(200, 100)) == HTTRANSPARENT,
          "hit tests pass through");
    check(GetForegroundWindow() != ov, "never takes the focus");
    RECT r{};
    if (ov) GetWindowRect(ov, &r);
    check(r.right - r.left == GetSystemMetrics(SM_CXSCREEN), "covers the monitor");

    // The arrow's colour on the screen.
    check(pumpUntil([] {
              HDC dc = GetDC(nullptr);
              const COLORREF c = GetPixel(dc, 200, 100);
              ReleaseDC(nullptr, dc);
              return GetRValue(c) > 0xF0 && GetGValue(c) < 0x70;
          }),
          "the arrow is on the screen");

    // A click on the arrow reaches the window below.
    SetCursorPos(200, 100);
    INPUT in[2]{};
    in[0].type = in[1].type = INPUT_MOUSE;
    in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(2, in, sizeof(INPUT));
    check(pumpUntil([] { return g_clicked; }), "a click goes through to the window below");

    rs_overlay_clear();
    check(pumpUntil([&] { return !IsWindowVisible(ov); }), "clear hides the window");

    arrow(2);
    check(pumpUntil([&] { return IsWindowVisible(ov); }), "shows again");
    rs_overlay_annotation(RS_OVERLAY_END, 2, RS_OVERLAY_ARROW, 0, 0);
    check(pumpUntil([&] { return !IsWindowVisible(ov); }, 8000), "hides after the fade");

    rs_overlay_cursor(50, 50);
    check(pumpUntil([&] { return IsWindowVisible(ov); }), "the guide cursor shows");
    check(pumpUntil([&] { return !IsWindowVisible(ov); }, 7000), "and hides 3 s later");

    std::printf("%s\n", g_failed ? "FAILED" : "PASSED");
    return g_failed ? 1 : 0;
}
