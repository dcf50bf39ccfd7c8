// The overlay's software painter (used where the platform has no vector drawing of its own that
// fits, i.e. X11): draws one OverlayFrame into a premultiplied 32-bit ARGB buffer with
// anti-aliased edges, following the same geometry as the GDI+ painter of the Windows backend.
#pragma once

#include <cstdint>
#include <vector>

#include "overlay_state.h"

namespace quorvel::native {

struct OverlayCanvas {
    int32_t width = 0;
    int32_t height = 0;
    // 0xAARRGGBB premultiplied, rows top-down, no padding.
    std::vector<uint32_t> pixels;
    void reset(int32_t w, int32_t h);
};

// Clears the canvas to transparent and draws the frame; `scale` is the display's DPI / 96.
void paintOverlay(const OverlayFrame& frame, float scale, OverlayCanvas& canvas);

}  // namespace quorvel::native
