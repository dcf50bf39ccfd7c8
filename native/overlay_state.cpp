#include "overlay_state.h"

#include <algorithm>
#include <cmath>

namespace quorvel::native {

namespace {

// Milliseconds from `then` to `now` on the wrapping 32-bit tick count. An end time is stamped
// with its lowest bit forced on, so it may lie one tick ahead of `now`: that is age 0 (or -1),
// not 49 days.
int64_t ageMs(uint32_t now, uint32_t then) {
    return static_cast<int32_t>(now - then);
}

}  // namespace

OverlayState& OverlayState::instance() {
    // Never destroyed: the overlay thread may still paint while the process exits.
    static OverlayState* state = new OverlayState();
    return *state;
}

bool OverlayState::annotation(int32_t type, int64_t key, int32_t shape, float x, float y,
                              uint32_t now) {
    // Points that are no number would poison every bound computed from them.
    if (!std::isfinite(x) || !std::isfinite(y)) {
        if (type != 3) return false;
        x = y = 0;
    }
    std::lock_guard lock(mutex_);
    switch (type) {
        case 0: {
            OverlayStroke& s = strokes_[key];
            s.shape = shape;
            s.points.assign(1, OverlayPoint{x, y});
            s.endTick = 0;
            return true;
        }
        case 1: {
            auto it = strokes_.find(key);
            if (it != strokes_.end() && it->second.points.size() < kMaxPoints)
                it->second.points.push_back(OverlayPoint{x, y});
            return true;
        }
        case 2: {
            auto it = strokes_.find(key);
            if (it != strokes_.end()) it->second.endTick = now | 1u;
            return true;
        }
        case 3:
            strokes_.clear();
            return true;
        default:
            return false;
    }
}

void OverlayState::cursor(float x, float y, uint32_t now) {
    if (!std::isfinite(x) || !std::isfinite(y)) return;
    std::lock_guard lock(mutex_);
    cursor_ = OverlayPoint{x, y};
    cursorVisible_ = true;
    cursorTick_ = now;
}

void OverlayState::clear() {
    std::lock_guard lock(mutex_);
    strokes_.clear();
    cursorVisible_ = false;
}

void OverlayState::setRect(const OverlayRect& rect) {
    std::lock_guard lock(mutex_);
    rect_ = rect;
}

size_t OverlayState::strokeCount() {
    std::lock_guard lock(mutex_);
    return strokes_.size();
}

OverlayFrame OverlayState::snapshot(uint32_t now) {
    OverlayFrame frame;
    std::lock_guard lock(mutex_);
    for (auto it = strokes_.begin(); it != strokes_.end();) {
        if (it->second.endTick != 0 && ageMs(now, it->second.endTick) > int64_t{kFadeMs})
            it = strokes_.erase(it);
        else
            ++it;
    }
    if (cursorVisible_ && ageMs(now, cursorTick_) > int64_t{kCursorLifeMs}) cursorVisible_ = false;
    frame.rect = rect_;
    if ((strokes_.empty() && !cursorVisible_) || rect_.empty()) return frame;
    for (const auto& [key, s] : strokes_) {
        float opacity = 1;
        if (s.endTick != 0) {
            opacity = 1.0f - static_cast<float>(std::max<int64_t>(0, ageMs(now, s.endTick))) /
                                 static_cast<float>(kFadeMs);
            frame.animating = true;
        }
        if (opacity <= 0) continue;
        frame.strokes.push_back(OverlayFrame::Item{s.shape, opacity, s.points});
    }
    frame.cursorVisible = cursorVisible_;
    frame.cursor = cursor_;
    if (cursorVisible_) frame.animating = true;
    return frame;
}

}  // namespace quorvel::native
