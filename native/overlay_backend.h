// The platform side of the overlay family (native/x11/overlay_x11.cpp,
// native/windows/overlay_windows.cpp). The exports (overlay.cpp) keep the shared state
// (overlay_state.h) and call these.
#pragma once

#include <cstdint>

#include "overlay_state.h"

namespace quorvel::native {

// Milliseconds of the platform's tick count (wraps after 49 days).
uint32_t overlayTickCount();

// Bounds of the monitor containing the desktop point, or of the primary monitor when none does;
// false when the monitors cannot be read.
bool overlayMonitorAt(int32_t x, int32_t y, OverlayRect& out);

// Asks the overlay thread to paint. With `start`, the thread is started on first use (the call
// waits until its window exists); without, nothing happens while there is no window. Returns
// normally also when the thread could not be started (nothing is then shown).
void requestOverlayRepaint(bool start);

}  // namespace quorvel::native
