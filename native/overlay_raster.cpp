/*
 * Rasterises annotation strokes and the remote cursor into a premultiplied ARGB canvas on the CPU.
 * Each shape gets its own Mask, a float coverage buffer over the shape's clipped box, into which
 * capsules, rings, discs and triangles are stamped from signed distances. fill then composites the
 * finished mask once, in one colour. paintOverlay clears the canvas, draws the frame's strokes in
 * order and then the cursor, so later items cover earlier ones.
 */
#include "overlay_raster.h"

#include <algorithm>
#include <cmath>

namespace quorvel::native {

namespace {

constexpr uint32_t kRed = 0xFF5252;
constexpr uint32_t kYellow = 0xFFEB3B;
constexpr uint32_t kWhite = 0xFFFFFF;
// Points beyond this are far outside any monitor; clamping keeps float geometry exact enough.
constexpr float kFar = 1.0e6f;

struct Box {
    int32_t x0, y0, x1, y1;  // half-open
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The padded float bounds are first clamped to one pixel beyond the canvas, so huge values cannot
// overflow the int cast, and then to the canvas itself. For example, minX 3.2 with pad 4 gives
// floor(-0.8) = -1, and then x0 = 0.
Box boxAround(float minX, float minY, float maxX, float maxY, float pad, const OverlayCanvas& c) {
    Box b{static_cast<int32_t>(std::floor(std::max(minX - pad, -1.0f))),
          static_cast<int32_t>(std::floor(std::max(minY - pad, -1.0f))),
          static_cast<int32_t>(std::ceil(std::min(maxX + pad, static_cast<float>(c.width) + 1))),
          static_cast<int32_t>(std::ceil(std::min(maxY + pad, static_cast<float>(c.height) + 1)))};
    b.x0 = std::max(b.x0, 0);
    b.y0 = std::max(b.y0, 0);
    b.x1 = std::min(b.x1, c.width);
    b.y1 = std::min(b.y1, c.height);
    return b;
}

// Coverage of one shape, 0..1 per pixel of a box, combined by maximum so that overlapping parts
// of one stroke (the segments of a path, the head over the shaft) do not add up.
class Mask {
public:
    // With an empty box, every stamping method clips to nothing and loops zero times, and fill
    // returns at once.
    Mask(const OverlayCanvas& canvas, Box box) : canvas_(canvas), box_(box) {
        if (!box.empty())
            cover_.assign(static_cast<size_t>(box.x1 - box.x0) * (box.y1 - box.y0), 0.0f);
    }

    // A line of width w with round caps from a to b.
    void capsule(OverlayPoint a, OverlayPoint b, float w) {
        const float r = w / 2;
        const Box bx = clip(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x),
                            std::max(a.y, b.y), r + 1);
        const float dx = b.x - a.x, dy = b.y - a.y;
        const float len2 = dx * dx + dy * dy;
        for (int32_t y = bx.y0; y < bx.y1; ++y) {
            for (int32_t x = bx.x0; x < bx.x1; ++x) {
                const float px = x + 0.5f - a.x, py = y + 0.5f - a.y;
                // For a zero-length segment t stays 0, so the capsule becomes a disc of radius r
                // around a.
                float t = len2 > 0 ? (px * dx + py * dy) / len2 : 0;
                t = std::clamp(t, 0.0f, 1.0f);
                const float ex = px - t * dx, ey = py - t * dy;
                // Coverage is r + 0.5 minus the distance from the pixel centre to the segment, a
                // one-pixel ramp. With r = 2, a centre 2.0 away gets 0.5, and one 1.5 away or
                // closer is full once put caps it at 1.
                put(x, y, r + 0.5f - std::sqrt(ex * ex + ey * ey));
            }
        }
    }

    // A ring of width w around c with radius r.
    void ring(OverlayPoint c, float r, float w) {
        const float h = w / 2;
        const Box bx = clip(c.x - r, c.y - r, c.x + r, c.y + r, h + 1);
        for (int32_t y = bx.y0; y < bx.y1; ++y)
            for (int32_t x = bx.x0; x < bx.x1; ++x) {
                const float d = std::hypot(x + 0.5f - c.x, y + 0.5f - c.y);
                // A pixel centre exactly on the circle gets h + 0.5, and coverage reaches zero h +
                // 0.5 pixels to either side.
                put(x, y, h + 0.5f - std::fabs(d - r));
            }
    }

    void disc(OverlayPoint c, float r) {
        const Box bx = clip(c.x - r, c.y - r, c.x + r, c.y + r, 1);
        for (int32_t y = bx.y0; y < bx.y1; ++y)
            for (int32_t x = bx.x0; x < bx.x1; ++x)
                put(x, y, r + 0.5f - std::hypot(x + 0.5f - c.x, y + 0.5f - c.y));
    }

    void triangle(OverlayPoint a, OverlayPoint b, OverlayPoint c) {
        // Orient counter-clockwise so that inside is where every edge function is positive.
        const float area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
        // Collinear or coincident corners enclose nothing and draw nothing.
        if (area == 0) return;
        if (area < 0) std::swap(b, c);
        const OverlayPoint v[3] = {a, b, c};
        const Box bx = clip(std::min({a.x, b.x, c.x}), std::min({a.y, b.y, c.y}),
                            std::max({a.x, b.x, c.x}), std::max({a.y, b.y, c.y}), 1);
        for (int32_t y = bx.y0; y < bx.y1; ++y)
            for (int32_t x = bx.x0; x < bx.x1; ++x) {
                float inside = 1e9f;
                for (int i = 0; i < 3; ++i) {
                    const OverlayPoint p = v[i], q = v[(i + 1) % 3];
                    const float ex = q.x - p.x, ey = q.y - p.y;
                    const float len = std::hypot(ex, ey);
                    if (len == 0) continue;
                    // This is the signed distance of the pixel centre from the edge's line,
                    // positive on the inner side after the swap. The smallest of the three is how
                    // deep the pixel lies inside, and adding 0.5 below half-covers a centre on an
                    // edge.
                    const float d = (ex * (y + 0.5f - p.y) - ey * (x + 0.5f - p.x)) / len;
                    inside = std::min(inside, d);
                }
                put(x, y, inside + 0.5f);
            }
    }

    // Composites the coverage in colour 0xRRGGBB at `alpha` (0..255) over the canvas.
    void fill(uint32_t rgb, float alpha, OverlayCanvas& canvas) const {
        if (box_.empty() || alpha <= 0) return;
        const int32_t bw = box_.x1 - box_.x0;
        const float r = static_cast<float>((rgb >> 16) & 0xFF);
        const float g = static_cast<float>((rgb >> 8) & 0xFF);
        const float b = static_cast<float>(rgb & 0xFF);
        for (int32_t y = box_.y0; y < box_.y1; ++y) {
            for (int32_t x = box_.x0; x < box_.x1; ++x) {
                const float cov = cover_[static_cast<size_t>(y - box_.y0) * bw + (x - box_.x0)];
                if (cov <= 0) continue;
                // `alpha` is on the 0..255 scale, so 200 at full coverage gives a = 0.78.
                const float a = alpha * cov / 255.0f;  // 0..1
                uint32_t& d = canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
                const float keep = 1.0f - a;
                auto chan = [&](int shift, float src) {
                    // Source-over on premultiplied values: the new colour is scaled by a and the
                    // old channel by 1 - a. The alpha channel takes 255 as its source, so a
                    // transparent pixel under full coverage becomes opaque.
                    const float v = src * a + static_cast<float>((d >> shift) & 0xFF) * keep;
                    return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
                };
                d = (chan(24, 255.0f) << 24) | (chan(16, r) << 16) | (chan(8, g) << 8) | chan(0, b);
            }
        }
    }

private:
    Box clip(float minX, float minY, float maxX, float maxY, float pad) const {
        Box b = boxAround(minX, minY, maxX, maxY, pad, canvas_);
        // Clipping to the mask's own box as well keeps put inside cover_, even where an arrow head
        // or a ring's pad reaches beyond the box the mask was made with.
        b.x0 = std::max(b.x0, box_.x0);
        b.y0 = std::max(b.y0, box_.y0);
        b.x1 = std::min(b.x1, box_.x1);
        b.y1 = std::min(b.y1, box_.y1);
        return b;
    }
    void put(int32_t x, int32_t y, float cov) {
        if (cov <= 0) return;
        float& c = cover_[static_cast<size_t>(y - box_.y0) * (box_.x1 - box_.x0) + (x - box_.x0)];
        c = std::max(c, std::min(cov, 1.0f));
    }

    const OverlayCanvas& canvas_;
    Box box_;
    std::vector<float> cover_;
};

OverlayPoint clamped(OverlayPoint p) {
    return {std::clamp(p.x, -kFar, kFar), std::clamp(p.y, -kFar, kFar)};
}

void drawStroke(const OverlayFrame::Item& s, float scale, OverlayCanvas& canvas) {
    if (s.points.empty()) return;
    std::vector<OverlayPoint> pts;
    pts.reserve(s.points.size());
    float minX = kFar, minY = kFar, maxX = -kFar, maxY = -kFar;
    for (OverlayPoint p : s.points) {
        p = clamped(p);
        pts.push_back(p);
        minX = std::min(minX, p.x), minY = std::min(minY, p.y);
        maxX = std::max(maxX, p.x), maxY = std::max(maxY, p.y);
    }
    const OverlayPoint first = pts.front(), last = pts.back();
    // Shape 2 is a wide yellow path through every point, at half the opacity scale (128), and
    // needs two points. Shapes 1 and 0 use only the first and last points.
    if (s.shape == 2) {
        if (pts.size() < 2) return;
        const float w = 18 * scale;
        Mask m(canvas, boxAround(minX, minY, maxX, maxY, w, canvas));
        for (size_t i = 1; i < pts.size(); ++i) m.capsule(pts[i - 1], pts[i], w);
        m.fill(kYellow, std::trunc(s.opacity * 128), canvas);
        return;
    }
    const float w = 4 * scale;
    const float alpha = std::trunc(s.opacity * 255);
    if (s.shape == 1) {
        // Shape 1 is a ring centred on the first point and passing through the last. For example,
        // (10,10) and (13,14) give radius 5.
        const float r = std::hypot(last.x - first.x, last.y - first.y);
        Mask m(canvas, boxAround(first.x - r, first.y - r, first.x + r, first.y + r, w, canvas));
        m.ring(first, r, w);
        m.fill(kRed, alpha, canvas);
        return;
    }
    if (s.shape != 0) return;
    const float headLen = 16 * scale;
    Mask m(canvas,
           boxAround(std::min(first.x, last.x), std::min(first.y, last.y),
                     std::max(first.x, last.x), std::max(first.y, last.y), headLen + w, canvas));
    m.capsule(first, last, w);
    const float dx = last.x - first.x, dy = last.y - first.y;
    // Shape 0 is an arrow from first to last. The head is added only for a shaft at least a pixel
    // long, so that a tiny vector does not fix its direction.
    if (std::hypot(dx, dy) >= 1) {
        const float theta = std::atan2(dy, dx);
        // The two barbs lie headLen back from the tip, 0.4 radians to either side of the shaft.
        const OverlayPoint a{last.x - headLen * std::cos(theta - 0.4f),
                             last.y - headLen * std::sin(theta - 0.4f)};
        const OverlayPoint b{last.x - headLen * std::cos(theta + 0.4f),
                             last.y - headLen * std::sin(theta + 0.4f)};
        m.triangle(last, a, b);
    }
    m.fill(kRed, alpha, canvas);
}

}  // namespace

void OverlayCanvas::reset(int32_t w, int32_t h) {
    width = std::max(w, 0);
    height = std::max(h, 0);
    pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0u);
}

void paintOverlay(const OverlayFrame& frame, float scale, OverlayCanvas& canvas) {
    // The canvas must already be sized by reset. Frame coordinates are used directly as canvas
    // pixels, with no offset.
    std::fill(canvas.pixels.begin(), canvas.pixels.end(), 0u);
    if (canvas.width <= 0 || canvas.height <= 0) return;
    for (const auto& s : frame.strokes) drawStroke(s, scale, canvas);
    if (frame.cursorVisible) {
        const OverlayPoint c = clamped(frame.cursor);
        const float r = 10 * scale;
        // The white ring is filled after the red dot so that it rims it. Its pad follows the ring
        // width, while the dot's pad is a fixed 2 pixels.
        Mask dot(canvas, boxAround(c.x - r, c.y - r, c.x + r, c.y + r, 2, canvas));
        dot.disc(c, r);
        dot.fill(kRed, 200, canvas);
        Mask edge(canvas, boxAround(c.x - r, c.y - r, c.x + r, c.y + r, 2 * scale + 1, canvas));
        edge.ring(c, r, 2 * scale);
        edge.fill(kWhite, 255, canvas);
    }
}

}  // namespace quorvel::native
