// Which desktop pixels the overlay window may have covered, so that this library's own screen
// capture can leave the overlay out of what it sends (on X11 a capture reads the screen as shown,
// overlay included; Windows excludes the window itself and never publishes anything here).
//
// The painter publishes a pixel mask before it puts new pixels on the screen, and the new mask
// alone only once the server has shown them; the capture takes, after each grab, the union of
// every mask published since its previous take. So every overlay pixel that can be in a grab is
// in the mask the capture takes right after it.
//
// Threads: the overlay thread publishes, the capture thread takes; one mutex inside.
#pragma once

#include <cstdint>
#include <vector>

namespace quorvel::native {

struct OverlayCoverage {
    // Bounds of the mask in desktop coordinates (half-open); empty when nothing is covered.
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    // (right - left) x (bottom - top) bytes, non-zero where the overlay may show.
    std::vector<uint8_t> mask;
    bool empty() const { return left >= right || top >= bottom; }
    void unite(const OverlayCoverage& other);
};

// True once the overlay has been asked to show anything in this process: from then on the
// capture keeps the last clean picture it needs to restore covered pixels.
bool overlayCoverageArmed();
void armOverlayCoverage();

// Overlay thread: `next` will be on screen after the coming paint; `settled` says the server has
// finished showing it (then pixels outside `next` are gone from the screen).
void publishOverlayCoverage(const OverlayCoverage& next, bool settled);

// Capture thread: everything published since the previous take (and the current mask).
OverlayCoverage takeOverlayCoverage();

// Replaces the pixels of a w x h B, G, R, A `frame` showing the desktop at (originX, originY)
// that `coverage` covers with the same pixels of `clean` (the previous clean picture of the same
// size). Returns how many pixels were restored.
int64_t restoreCoveredPixels(const OverlayCoverage& coverage, int32_t originX, int32_t originY,
                             int32_t w, int32_t h, const uint8_t* clean, uint8_t* frame);

}  // namespace quorvel::native
