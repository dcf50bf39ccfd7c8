// The overlay window on Windows: a layered, transparent (click-through), tool, top-most,
// no-activate popup, excluded from screen capture by its display affinity, owned by a thread of
// its own that paints with GDI+ into a premultiplied 32-bit bitmap and pushes it with
// UpdateLayeredWindow.
//
// Threads: the exports call requestOverlayRepaint() from any thread (it only posts a message);
// the window procedure and painting run on the overlay thread.
#include <windows.h>
// GDI+ needs min/max from windows.h in scope; keep it after windows.h.
#include <algorithm>
using std::max;
using std::min;
#include <gdiplus.h>

#include <atomic>
#include <cmath>
#include <future>
#include <mutex>
#include <thread>

#include "overlay_backend.h"
#include "top_down_dib.h"

#ifndef WDA_EXCLUDEFROMCAPTURE
#define WDA_EXCLUDEFROMCAPTURE 0x00000011
#endif

namespace quorvel::native {

namespace {

constexpr UINT kRepaintMessage = WM_APP + 1;
constexpr UINT_PTR kTimerId = 1;
constexpr wchar_t kClassName[] = L"QuorvelScreenOverlay";

std::once_flag g_once;
std::atomic<HWND> g_window{nullptr};  // set once, when the overlay thread has made its window
bool g_visible = false;               // overlay thread only
bool g_timer = false;                 // overlay thread only

Gdiplus::Color argb(float alpha, uint32_t rgb) {
    const BYTE a = static_cast<BYTE>(std::clamp(alpha, 0.0f, 255.0f));
    return Gdiplus::Color(a, static_cast<BYTE>((rgb >> 16) & 0xFF),
                          static_cast<BYTE>((rgb >> 8) & 0xFF), static_cast<BYTE>(rgb & 0xFF));
}

void drawStroke(Gdiplus::Graphics& g, const OverlayFrame::Item& s, float scale) {
    if (s.points.empty()) return;
    const OverlayPoint first = s.points.front(), last = s.points.back();
    if (s.shape == 2) {
        if (s.points.size() < 2) return;
        Gdiplus::Pen pen(argb(std::trunc(s.opacity * 128), 0xFFEB3B), 18 * scale);
        pen.SetLineJoin(Gdiplus::LineJoinRound);
        pen.SetStartCap(Gdiplus::LineCapRound);
        pen.SetEndCap(Gdiplus::LineCapRound);
        std::vector<Gdiplus::PointF> pts;
        pts.reserve(s.points.size());
        for (const OverlayPoint& p : s.points) pts.emplace_back(p.x, p.y);
        g.DrawLines(&pen, pts.data(), static_cast<INT>(pts.size()));
        return;
    }
    const Gdiplus::Color colour = argb(std::trunc(s.opacity * 255), 0xFF5252);
    Gdiplus::Pen pen(colour, 4 * scale);
    pen.SetStartCap(Gdiplus::LineCapRound);
    pen.SetEndCap(Gdiplus::LineCapRound);
    if (s.shape == 1) {
        const float r = std::hypot(last.x - first.x, last.y - first.y);
        g.DrawEllipse(&pen, first.x - r, first.y - r, 2 * r, 2 * r);
        return;
    }
    if (s.shape != 0) return;
    g.DrawLine(&pen, first.x, first.y, last.x, last.y);
    const float dx = last.x - first.x, dy = last.y - first.y;
    if (std::hypot(dx, dy) < 1) return;
    const float theta = std::atan2(dy, dx), len = 16 * scale;
    Gdiplus::PointF head[3] = {
        {last.x, last.y},
        {last.x - len * std::cos(theta - 0.4f), last.y - len * std::sin(theta - 0.4f)},
        {last.x - len * std::cos(theta + 0.4f), last.y - len * std::sin(theta + 0.4f)}};
    Gdiplus::SolidBrush brush(colour);
    g.FillPolygon(&brush, head, 3);
}

// The window's DPI where the system knows per-window DPI (Windows 10 1607 and later), else the
// screen's.
UINT windowDpi(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto getDpi = reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (getDpi) {
        if (const UINT dpi = getDpi(hwnd)) return dpi;
    }
    HDC dc = GetDC(nullptr);
    const int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSX) : 96;
    if (dc) ReleaseDC(nullptr, dc);
    return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

void setTimer(HWND hwnd, bool on) {
    if (on) {
        SetTimer(hwnd, kTimerId, OverlayState::kAnimationMs, nullptr);
    } else if (g_timer) {
        KillTimer(hwnd, kTimerId);
    }
    g_timer = on;
}

void paint(HWND hwnd) {
    const OverlayFrame frame = OverlayState::instance().snapshot(overlayTickCount());
    if (frame.empty()) {
        setTimer(hwnd, false);
        ShowWindow(hwnd, SW_HIDE);
        g_visible = false;
        return;
    }
    const int w = frame.rect.width(), h = frame.rect.height();
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = topDownDib32(w, h);
    void* bits = nullptr;
    HBITMAP dib =
        memory ? CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (dib && bits) {
        HGDIOBJ old = SelectObject(memory, dib);
        {
            Gdiplus::Bitmap bitmap(w, h, w * 4, PixelFormat32bppPARGB, static_cast<BYTE*>(bits));
            Gdiplus::Graphics g(&bitmap);
            g.Clear(Gdiplus::Color(0, 0, 0, 0));
            g.SetSmoothingMode(Gdiplus::SmoothingModeAntiAlias);
            const float scale = static_cast<float>(windowDpi(hwnd)) / 96.0f;
            for (const auto& s : frame.strokes) drawStroke(g, s, scale);
            if (frame.cursorVisible) {
                const float r = 10 * scale;
                Gdiplus::SolidBrush dot(argb(200, 0xFF5252));
                g.FillEllipse(&dot, frame.cursor.x - r, frame.cursor.y - r, 2 * r, 2 * r);
                Gdiplus::Pen edge(Gdiplus::Color(255, 255, 255, 255), 2 * scale);
                g.DrawEllipse(&edge, frame.cursor.x - r, frame.cursor.y - r, 2 * r, 2 * r);
            }
        }
        POINT dst{frame.rect.left, frame.rect.top};
        SIZE size{w, h};
        POINT src{0, 0};
        BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
        UpdateLayeredWindow(hwnd, screen, &dst, &size, memory, &src, 0, &blend, ULW_ALPHA);
        SelectObject(memory, old);
    }
    if (dib) DeleteObject(dib);
    if (memory) DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!g_visible) {
        SetWindowPos(hwnd, HWND_TOPMOST, 0, 0, 0, 0,
                     SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
        g_visible = true;
    }
    setTimer(hwnd, frame.animating);
}

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
        case WM_NCHITTEST:
            return HTTRANSPARENT;
        case WM_TIMER:
        case kRepaintMessage:
            paint(hwnd);
            return 0;
        default:
            return DefWindowProcW(hwnd, msg, w, l);
    }
}

void run(std::promise<HWND>& ready) {
    Gdiplus::GdiplusStartupInput input;  // version 1
    ULONG_PTR token = 0;
    if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) {
        ready.set_value(nullptr);
        return;
    }
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instance;
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);
    HWND hwnd = CreateWindowExW(
        WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST,
        kClassName, L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, instance, nullptr);
    if (hwnd)
        SetWindowDisplayAffinity(hwnd, WDA_EXCLUDEFROMCAPTURE);  // older systems refuse: ignored
    ready.set_value(hwnd);
    if (!hwnd) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

}  // namespace

uint32_t overlayTickCount() {
    return GetTickCount();
}

bool overlayMonitorAt(int32_t x, int32_t y, OverlayRect& out) {
    HMONITOR monitor = MonitorFromPoint(POINT{x, y}, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    if (!monitor || !GetMonitorInfoW(monitor, &info)) return false;
    out = OverlayRect{info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right,
                      info.rcMonitor.bottom};
    return true;
}

void requestOverlayRepaint(bool start) {
    if (start) {
        std::call_once(g_once, [] {
            std::promise<HWND> ready;
            std::future<HWND> window = ready.get_future();
            try {
                std::thread([p = std::move(ready)]() mutable { run(p); }).detach();
            } catch (...) {
                return;  // no thread: the overlay stays invisible
            }
            g_window = window.get();
        });
    }
    // Without a window there is nothing to repaint (a clear before any drawing).
    if (HWND hwnd = g_window.load()) PostMessageW(hwnd, kRepaintMessage, 0, 0);
}

}  // namespace quorvel::native
