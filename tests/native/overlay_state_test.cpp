// The overlay's stroke rules and painter without a window: fading by time, restarts, the point
// limit, hostile numbers, the arrow head, and the capture's coverage mask.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "overlay_coverage.h"
#include "overlay_raster.h"
#include "overlay_state.h"

namespace quorvel::native {
namespace {

constexpr OverlayRect kRect{0, 0, 400, 300};

uint32_t at(const OverlayCanvas& c, int x, int y) {
    return c.pixels[static_cast<size_t>(y) * c.width + x];
}

int painted(const OverlayCanvas& c) {
    int n = 0;
    for (uint32_t p : c.pixels) n += (p >> 24) != 0;
    return n;
}

TEST(OverlayState, NothingShowsWithoutARectangle) {
    OverlayState s;
    s.annotation(0, 1, 0, 10, 10, 1000);
    EXPECT_TRUE(s.snapshot(1000).empty());
    s.setRect(kRect);
    EXPECT_FALSE(s.snapshot(1000).empty());
}

TEST(OverlayState, EndedStrokeFadesAndIsRemovedAfterFourSeconds) {
    OverlayState s;
    s.setRect(kRect);
    s.annotation(0, 7, 0, 10, 10, 1000);
    s.annotation(1, 7, 0, 50, 10, 1000);
    s.annotation(2, 7, 0, 0, 0, 1000);  // stamped 1001: the lowest bit is forced on
    OverlayFrame f = s.snapshot(1001);
    ASSERT_EQ(f.strokes.size(), 1u);
    EXPECT_NEAR(f.strokes[0].opacity, 1.0, 1e-6);
    EXPECT_TRUE(f.animating);
    f = s.snapshot(3001);
    ASSERT_EQ(f.strokes.size(), 1u);
    EXPECT_NEAR(f.strokes[0].opacity, 0.5, 1e-3);
    EXPECT_EQ(s.snapshot(5001).strokes.size(), 0u);  // 4000 ms old: opacity 0, skipped
    EXPECT_EQ(s.strokeCount(), 1u);
    EXPECT_TRUE(s.snapshot(5002).empty());
    EXPECT_EQ(s.strokeCount(), 0u);
}

TEST(OverlayState, StartWithTheKeyOfAFadingStrokeRestartsIt) {
    OverlayState s;
    s.setRect(kRect);
    s.annotation(0, 7, 0, 10, 10, 1000);
    s.annotation(2, 7, 0, 0, 0, 1000);
    s.annotation(0, 7, 1, 20, 20, 3000);
    const OverlayFrame f = s.snapshot(9000);
    ASSERT_EQ(f.strokes.size(), 1u);
    EXPECT_EQ(f.strokes[0].shape, 1);
    EXPECT_EQ(f.strokes[0].opacity, 1.0f);
    EXPECT_EQ(f.strokes[0].points.size(), 1u);
}

TEST(OverlayState, UnendedStrokeStaysUntilCleared) {
    OverlayState s;
    s.setRect(kRect);
    s.annotation(0, 1, 2, 1, 1, 0);
    EXPECT_EQ(s.snapshot(100000).strokes.size(), 1u);
    EXPECT_TRUE(s.annotation(3, 0, 0, 0, 0, 0));
    EXPECT_TRUE(s.snapshot(100000).empty());
}

TEST(OverlayState, HostileEventsChangeNothing) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        int32_t type;
        float x, y;
        bool repaint;
    } cases[] = {
        {"unknown type", 4, 1, 1, false},
        {"negative type", -1, 1, 1, false},
        {"infinite x", 0, inf, 1, false},
        {"NaN y", 1, 1, nan, false},
    };
    for (const Case& c : cases) {
        OverlayState s;
        s.setRect(kRect);
        s.annotation(0, 1, 0, 5, 5, 0);
        EXPECT_EQ(s.annotation(c.type, 1, 0, c.x, c.y, 0), c.repaint) << c.what;
        const OverlayFrame f = s.snapshot(0);
        ASSERT_EQ(f.strokes.size(), 1u) << c.what;
        EXPECT_EQ(f.strokes[0].points.size(), 1u) << c.what;
    }
    OverlayState s;
    s.setRect(kRect);
    s.annotation(1, 99, 0, 5, 5, 0);  // a point for no stroke
    s.annotation(2, 99, 0, 5, 5, 0);
    EXPECT_TRUE(s.snapshot(0).empty());
}

TEST(OverlayState, AStrokeHoldsAtMostTwentyThousandPoints) {
    OverlayState s;
    s.setRect(kRect);
    s.annotation(0, 1, 2, 0, 0, 0);
    for (int i = 0; i < 25000; ++i) s.annotation(1, 1, 2, static_cast<float>(i % 400), 5, 0);
    EXPECT_EQ(s.snapshot(0).strokes.at(0).points.size(), OverlayState::kMaxPoints);
}

TEST(OverlayState, GuideCursorHidesThreeSecondsAfterItsLastMove) {
    OverlayState s;
    s.setRect(kRect);
    s.cursor(10, 10, 1000);
    EXPECT_TRUE(s.snapshot(4000).cursorVisible);
    EXPECT_FALSE(s.snapshot(4001).cursorVisible);
    EXPECT_TRUE(s.snapshot(4001).empty());
}

OverlayCanvas paint(int32_t shape, std::vector<OverlayPoint> points, float opacity = 1) {
    OverlayFrame f;
    f.rect = kRect;
    f.strokes.push_back(OverlayFrame::Item{shape, opacity, std::move(points)});
    OverlayCanvas c;
    c.reset(kRect.width(), kRect.height());
    paintOverlay(f, 1, c);
    return c;
}

TEST(OverlayPainter, ArrowHasAHeadOnlyWhenItHasALength) {
    const OverlayCanvas arrow = paint(0, {{50, 100}, {250, 100}});
    EXPECT_EQ(at(arrow, 150, 100), 0xFFFF5252u);  // on the shaft, opaque red
    EXPECT_EQ(at(arrow, 150, 110) >> 24, 0u);     // beside it: nothing
    // The head spreads about 6 px to each side 14 px before the tip; the shaft alone is 2 px.
    EXPECT_GT(at(arrow, 242, 102) >> 24, 200u);
    const OverlayCanvas dot = paint(0, {{50, 100}, {50, 100}});
    EXPECT_GT(painted(dot), 0);
    EXPECT_LT(painted(dot), 30);  // just the round cap, no head
}

TEST(OverlayPainter, CircleAndHighlight) {
    const OverlayCanvas circle = paint(1, {{200, 150}, {210, 150}, {250, 150}});
    EXPECT_EQ(at(circle, 250, 150), 0xFFFF5252u);  // on the ring (radius: first to last)
    EXPECT_EQ(at(circle, 200, 150) >> 24, 0u);     // the centre stays clear
    EXPECT_EQ(at(circle, 200, 100), 0xFFFF5252u);
    const OverlayCanvas single = paint(1, {{200, 150}});
    EXPECT_LT(painted(single), 30);  // radius 0
    const OverlayCanvas hl = paint(2, {{20, 20}, {120, 20}, {120, 120}});
    const uint32_t p = at(hl, 120, 70);
    EXPECT_EQ(p >> 24, 128u);  // yellow at half alpha, premultiplied
    EXPECT_EQ((p >> 16) & 0xFF, 128u);
    EXPECT_EQ(painted(paint(2, {{20, 20}})), 0);  // a highlight needs two points
}

TEST(OverlayPainter, FadingStrokeIsDrawnAtItsOpacityAndHugeCoordinatesAreClipped) {
    const OverlayCanvas half = paint(0, {{50, 100}, {250, 100}}, 0.5f);
    EXPECT_EQ(at(half, 150, 100) >> 24, 127u);  // trunc(0.5 x 255)
    const OverlayCanvas far = paint(0, {{-1e30f, 100}, {1e30f, 100}});
    EXPECT_EQ(at(far, 200, 100) >> 24, 255u);
}

TEST(OverlayPainter, GuideCursorIsARedDotWithAWhiteEdge) {
    OverlayFrame f;
    f.rect = kRect;
    f.cursorVisible = true;
    f.cursor = {100, 100};
    OverlayCanvas c;
    c.reset(kRect.width(), kRect.height());
    paintOverlay(f, 1, c);
    const uint32_t centre = at(c, 100, 100);
    EXPECT_EQ(centre >> 24, 200u);
    EXPECT_EQ((centre >> 16) & 0xFF, 200u);    // 0xFF premultiplied by 200/255
    EXPECT_GE(at(c, 110, 100) & 0xFF, 0xF0u);  // the white ring at the radius
    EXPECT_EQ(at(c, 100, 115) >> 24, 0u);
}

TEST(OverlayCoverage, TakeHoldsEverythingShownSinceTheLastTake) {
    auto mask = [](int32_t l, int32_t t, int32_t r, int32_t b) {
        OverlayCoverage c{l, t, r, b, {}};
        c.mask.assign(static_cast<size_t>(r - l) * (b - t), 1);
        return c;
    };
    takeOverlayCoverage();
    publishOverlayCoverage(mask(10, 10, 20, 20), false);
    publishOverlayCoverage(mask(10, 10, 20, 20), true);
    publishOverlayCoverage(mask(30, 30, 40, 40), false);
    publishOverlayCoverage(mask(30, 30, 40, 40), true);  // the first square is gone now
    OverlayCoverage taken = takeOverlayCoverage();
    EXPECT_EQ(taken.left, 10);
    EXPECT_EQ(taken.bottom, 40);
    // Both squares, and nothing between them.
    const int32_t w = taken.right - taken.left;
    EXPECT_EQ(taken.mask[0], 1);
    EXPECT_EQ(taken.mask[static_cast<size_t>(25 - 10) * w + (25 - 10)], 0);
    EXPECT_EQ(taken.mask[static_cast<size_t>(35 - 10) * w + (35 - 10)], 1);
    taken = takeOverlayCoverage();  // now only what shows
    EXPECT_EQ(taken.left, 30);

    // Restoring: only covered pixels inside the frame take the clean picture's values.
    std::vector<uint8_t> clean(50 * 50 * 4, 7), frame(50 * 50 * 4, 9);
    EXPECT_EQ(restoreCoveredPixels(mask(45, 45, 60, 60), 0, 0, 50, 50, clean.data(), frame.data()),
              25);
    EXPECT_EQ(frame[(46 * 50 + 46) * 4], 7);
    EXPECT_EQ(frame[(44 * 50 + 44) * 4], 9);
    publishOverlayCoverage(OverlayCoverage{}, true);
    takeOverlayCoverage();
}

}  // namespace
}  // namespace quorvel::native
