// Cursor state and shape on Windows. The shape is drawn by the system itself (DrawIconEx)
// twice, over black and over white; comparing the two recovers a straight alpha channel for
// every kind of cursor, including the old two-mask ones whose pixels invert the screen.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "cursor_backend.h"
#include "top_down_dib.h"

namespace quorvel::native {
namespace {

// Draws `cursor` at (0, 0) into a fresh w x h 32-bit top-down bitmap preset to `fill`.
bool render(HCURSOR cursor, int w, int h, uint8_t fill, std::vector<uint8_t>& pixels) {
    HDC screen = GetDC(nullptr);
    if (!screen) return false;
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = topDownDib32(w, h);
    void* bits = nullptr;
    HBITMAP dib =
        memory ? CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    HGDIOBJ replaced = dib ? SelectObject(memory, dib) : nullptr;
    bool ok = false;
    if (replaced && replaced != HGDI_ERROR && bits) {
        const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
        std::memset(bits, fill, bytes);
        GdiFlush();
        ok = DrawIconEx(memory, 0, 0, cursor, w, h, 0, nullptr, DI_NORMAL) != 0;
        GdiFlush();
        if (ok)
            pixels.assign(static_cast<const uint8_t*>(bits),
                          static_cast<const uint8_t*>(bits) + bytes);
        SelectObject(memory, replaced);
    }
    if (dib) DeleteObject(dib);
    if (memory) DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}

}  // namespace

bool readCursorState(CursorState& state) {
    CURSORINFO info{};
    info.cbSize = sizeof info;
    if (!GetCursorInfo(&info)) return false;
    state.x = info.ptScreenPos.x;
    state.y = info.ptScreenPos.y;
    state.visible = (info.flags & CURSOR_SHOWING) != 0 && info.hCursor != nullptr;
    state.handle = static_cast<int64_t>(reinterpret_cast<intptr_t>(info.hCursor));
    return true;
}

// Windows sends no notice of pointer movement to a process that neither owns the window under
// it nor hooks the mouse: the app polls.
int waitCursorChange(int) {
    return -1;
}

bool readCursorShape(uint8_t* rgba, int32_t capacity, CursorShape& shape) {
    CURSORINFO info{};
    info.cbSize = sizeof info;
    if (!GetCursorInfo(&info) || !info.hCursor) return false;

    ICONINFO icon{};
    if (!GetIconInfo(info.hCursor, &icon)) return false;
    int w = 0, h = 0;
    BITMAP bm{};
    if (icon.hbmColor && GetObject(icon.hbmColor, sizeof bm, &bm)) {
        w = bm.bmWidth;
        h = bm.bmHeight;
    } else if (icon.hbmMask && GetObject(icon.hbmMask, sizeof bm, &bm)) {
        // A monochrome cursor's mask holds the AND half above the XOR half.
        w = bm.bmWidth;
        h = bm.bmHeight / 2;
    }
    if (icon.hbmColor) DeleteObject(icon.hbmColor);
    if (icon.hbmMask) DeleteObject(icon.hbmMask);
    if (w <= 0 || h <= 0) return false;
    if (static_cast<int64_t>(capacity) < static_cast<int64_t>(w) * h * 4) return false;

    std::vector<uint8_t> black, white;
    if (!render(info.hCursor, w, h, 0, black) || !render(info.hCursor, w, h, 255, white))
        return false;

    for (size_t i = 0; i < static_cast<size_t>(w) * static_cast<size_t>(h); ++i) {
        const uint8_t* k = black.data() + i * 4;   // B, G, R over black
        const uint8_t* wt = white.data() + i * 4;  // B, G, R over white
        uint8_t* d = rgba + i * 4;
        const int kb = k[0], kg = k[1], kr = k[2];
        const int wb = wt[0], wg = wt[1], wr = wt[2];
        if (wr < kr || wg < kg || wb < kb) {
            // Brighter over black than over white: an inverting pixel; show it as opaque black.
            d[0] = d[1] = d[2] = 0;
            d[3] = 255;
            continue;
        }
        const int alpha = 255 - std::max({wr - kr, wg - kg, wb - kb});
        if (alpha <= 0) {
            d[0] = d[1] = d[2] = d[3] = 0;
            continue;
        }
        // Over black the system wrote colour x alpha; divide it back out.
        d[0] = static_cast<uint8_t>(std::min(255, kr * 255 / alpha));
        d[1] = static_cast<uint8_t>(std::min(255, kg * 255 / alpha));
        d[2] = static_cast<uint8_t>(std::min(255, kb * 255 / alpha));
        d[3] = static_cast<uint8_t>(std::min(255, alpha));
    }
    shape.width = w;
    shape.height = h;
    shape.hotspotX = static_cast<int32_t>(icon.xHotspot);
    shape.hotspotY = static_cast<int32_t>(icon.yHotspot);
    return true;
}

}  // namespace quorvel::native
