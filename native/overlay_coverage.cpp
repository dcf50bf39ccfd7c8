/*
 * Holds the overlay's coverage masks behind one mutex and merges them by union, so the capture can
 * put back every pixel the overlay may have drawn over. The overlay thread arms the feature once
 * and then publishes a mask for each paint. The capture thread takes the accumulated union after
 * each grab and hands it to restoreCoveredPixels, which copies those pixels from the previous
 * clean frame.
 */
#include "overlay_coverage.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace quorvel::native {

namespace {

std::atomic<bool> g_armed{false};

struct Published {
    std::mutex mutex;  // guards both masks
    OverlayCoverage current;
    OverlayCoverage sinceTake;
};

Published& published() {
    static Published* p = new Published();  // never destroyed: both threads may outlive main()
    return *p;
}

}  // namespace

void OverlayCoverage::unite(const OverlayCoverage& other) {
    if (other.empty()) return;
    if (empty()) {
        *this = other;
        return;
    }
    OverlayCoverage u;
    u.left = std::min(left, other.left);
    u.top = std::min(top, other.top);
    u.right = std::max(right, other.right);
    u.bottom = std::max(bottom, other.bottom);
    const int32_t uw = u.right - u.left;
    // The union box is the bounding box of both masks: [0,10)x[0,4) and [5,20)x[2,6) give
    // [0,20)x[0,6), which is 120 bytes. The gaps between the two stay zero, and each source row is
    // then ORed in at its offset.
    u.mask.assign(static_cast<size_t>(uw) * static_cast<size_t>(u.bottom - u.top), 0);
    const OverlayCoverage* parts[] = {this, &other};
    for (const OverlayCoverage* c : parts) {
        const int32_t cw = c->right - c->left;
        for (int32_t y = c->top; y < c->bottom; ++y) {
            const uint8_t* s = c->mask.data() + static_cast<size_t>(y - c->top) * cw;
            uint8_t* d = u.mask.data() + static_cast<size_t>(y - u.top) * uw + (c->left - u.left);
            for (int32_t x = 0; x < cw; ++x) d[x] |= s[x];
        }
    }
    *this = std::move(u);
}

bool overlayCoverageArmed() {
    return g_armed.load(std::memory_order_acquire);
}

void armOverlayCoverage() {
    g_armed.store(true, std::memory_order_release);
}

void publishOverlayCoverage(const OverlayCoverage& next, bool settled) {
    Published& p = published();
    std::lock_guard lock(p.mutex);
    if (settled) {
        p.current = next;
    } else {
        p.current.unite(next);
    }
    // sinceTake keeps growing until the next take, so a mask that a settled publish replaced still
    // reaches the capture.
    p.sinceTake.unite(p.current);
}

OverlayCoverage takeOverlayCoverage() {
    Published& p = published();
    std::lock_guard lock(p.mutex);
    OverlayCoverage out = std::move(p.sinceTake);
    out.unite(p.current);
    // Resetting to the current mask rather than to empty keeps what is still on screen in the next
    // take, even if nothing is published before it.
    p.sinceTake = p.current;
    return out;
}

int64_t restoreCoveredPixels(const OverlayCoverage& coverage, int32_t originX, int32_t originY,
                             int32_t w, int32_t h, const uint8_t* clean, uint8_t* frame) {
    if (coverage.empty() || !clean || !frame || w <= 0 || h <= 0) return 0;
    // Only the overlap of the mask and the frame is visited. When they do not meet, x0 >= x1 or y0
    // >= y1 and the result is 0.
    const int32_t x0 = std::max(coverage.left, originX), x1 = std::min(coverage.right, originX + w);
    const int32_t y0 = std::max(coverage.top, originY), y1 = std::min(coverage.bottom, originY + h);
    const int32_t cw = coverage.right - coverage.left;
    int64_t restored = 0;
    for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* m = coverage.mask.data() + static_cast<size_t>(y - coverage.top) * cw;
        const size_t row = static_cast<size_t>(y - originY) * static_cast<size_t>(w);
        for (int32_t x = x0; x < x1; ++x) {
            if (!m[x - coverage.left]) continue;
            const size_t at = (row + static_cast<size_t>(x - originX)) * 4;
            std::memcpy(frame + at, clean + at, 4);
            ++restored;
        }
    }
    return restored;
}

}  // namespace quorvel::native
