// The overlay's shared state behind the rs_overlay_* exports: strokes by key, the guide cursor
// and the monitor rectangle, guarded by one mutex, plus the per-frame snapshot the painter
// draws from. Platform code (native/x11/overlay_x11.cpp, native/windows/overlay_windows.cpp)
// owns the window and its thread; this file holds the rules both follow.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace quorvel::native {

struct OverlayPoint {
    float x = 0;
    float y = 0;
};

struct OverlayRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool empty() const { return left >= right || top >= bottom; }
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    friend bool operator==(const OverlayRect&, const OverlayRect&) = default;
};

struct OverlayStroke {
    int32_t shape = 0;  // 0 arrow, 1 circle, 2 highlight
    std::vector<OverlayPoint> points;
    uint32_t endTick = 0;  // 0 while the pen is down; the lowest bit is forced to 1 once ended
};

// What one paint draws: strokes with their opacity, in key order, and the cursor.
struct OverlayFrame {
    struct Item {
        int32_t shape = 0;
        float opacity = 1;
        std::vector<OverlayPoint> points;
    };
    std::vector<Item> strokes;
    bool cursorVisible = false;
    OverlayPoint cursor;
    OverlayRect rect;
    bool animating = false;  // something fades or the cursor shows: paint again in 50 ms
    bool empty() const { return (strokes.empty() && !cursorVisible) || rect.empty(); }
};

class OverlayState {
public:
    static constexpr uint32_t kFadeMs = 4000;
    static constexpr uint32_t kCursorLifeMs = 3000;
    static constexpr uint32_t kAnimationMs = 50;
    static constexpr size_t kMaxPoints = 20000;

    static OverlayState& instance();

    // Each returns whether a repaint is wanted.
    bool annotation(int32_t type, int64_t key, int32_t shape, float x, float y, uint32_t now);
    void cursor(float x, float y, uint32_t now);
    void clear();
    void setRect(const OverlayRect& rect);

    // Prunes what has timed out and copies what is left to draw at `now` (the painter's step).
    OverlayFrame snapshot(uint32_t now);

    size_t strokeCount();

private:
    std::mutex mutex_;  // guards everything below; held only for copies, never while drawing
    std::map<int64_t, OverlayStroke> strokes_;
    bool cursorVisible_ = false;
    OverlayPoint cursor_;
    uint32_t cursorTick_ = 0;
    OverlayRect rect_;
};

}  // namespace quorvel::native
