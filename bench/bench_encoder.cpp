// bench_encoder: the delta encoder on desktop-like 1920 x 1080 frames, and both capture
// sources on a changing Xvfb screen that this program starts itself.
//
// Comparisons run both sides in this process, alternately, and print the ratio of the
// medians: these machines are shared and noisy, absolute times are not.
//   delta_ms_<s>, delta_bytes_<s>  one delta encode of scenario s (typing, scroll, full)
//   delta_vs_turbo_<s>             that encode / libjpeg-turbo compressing the same rectangles
//   scan_vs_memcmp                 change scan of an unchanged frame / one memcmp of the frame
//   source1_fps, source2_fps       frames per second of rs_capture_get_frame from the
//                                  duplication (MIT-SHM + DAMAGE) and the GetImage source
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "delta_encoder.h"
#include "jpeg_encoder.h"
#include "rs_capture.h"
#include "support/xvfb.h"

// Xlib last: its macros clash with C++ names.
#include <X11/Xlib.h>

namespace {

using namespace quorvel::native;
using Clock = std::chrono::steady_clock;

constexpr int W = 1920;
constexpr int H = 1080;
constexpr int kQuality = 80;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void bench(const char* name, double value, const char* unit) {
    std::printf("BENCH %s %.4g %s\n", name, value, unit);
    std::fflush(stdout);
}

// ---- desktop-like frames -------------------------------------------------------------

struct Frame {
    std::vector<uint8_t> px = std::vector<uint8_t>(static_cast<size_t>(W) * H * 4);
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        if (x < 0 || y < 0 || x >= W || y >= H) return;
        uint8_t* p = px.data() + (static_cast<size_t>(y) * W + x) * 4;
        p[0] = b, p[1] = g, p[2] = r, p[3] = 255;
    }
    void fill(int x0, int y0, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) set(x, y, r, g, b);
    }
};

// 96 glyph bitmaps of 7 x 10 with anti-aliased grey levels, like small UI text.
struct Font {
    uint8_t glyph[96][10][7];
    Font() {
        std::mt19937 rng(7);
        for (auto& g : glyph) {
            for (int y = 0; y < 10; ++y) {
                for (int x = 0; x < 7; ++x) {
                    const bool ink = y >= 2 && y <= 8 && x >= 1 && x <= 5 && rng() % 100 < 45;
                    g[y][x] = ink ? static_cast<uint8_t>(140 + rng() % 116)
                                  : static_cast<uint8_t>(rng() % 100 < 12 ? 60 : 0);
                }
            }
        }
    }
};
const Font& font() {
    static Font f;
    return f;
}

void drawGlyph(Frame& f, int x, int y, int code) {
    const auto& g = font().glyph[code % 96];
    for (int gy = 0; gy < 10; ++gy) {
        for (int gx = 0; gx < 7; ++gx) {
            const int ink = g[gy][gx];
            if (!ink) continue;
            const uint8_t v = static_cast<uint8_t>(255 - ink * 220 / 255);
            f.set(x + gx, y + gy, v, v, v);
        }
    }
}

// Lines of text with varying lengths and word gaps; `first` is the index of the top line,
// so a scrolled view is the same text started further down.
void drawText(Frame& f, int x0, int y0, int w, int h, int first, unsigned seed) {
    f.fill(x0, y0, w, h, 255, 255, 255);
    const int lineHeight = 18;
    for (int line = 0; line * lineHeight + lineHeight <= h; ++line) {
        std::mt19937 rng(seed * 7919 + static_cast<unsigned>(first + line));
        const int chars = static_cast<int>(rng() % (w / 8 - 10)) + 10;
        int x = x0 + 8;
        for (int c = 0; c < chars && x + 8 < x0 + w; ++c) {
            if (rng() % 6 == 0) {
                x += 8;
                continue;
            }
            drawGlyph(f, x, y0 + line * lineHeight + 4, static_cast<int>(rng() % 96));
            x += 8;
        }
    }
}

// A photo-like panel: smooth colour blobs with fine noise.
void drawPhoto(Frame& f, int x0, int y0, int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    const double a = 0.004 + (rng() % 10) * 0.001, b = 0.006 + (rng() % 10) * 0.001;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int n = static_cast<int>(rng() % 13) - 6;
            const double s = std::sin(x * a + seed) + std::cos(y * b) + std::sin((x + y) * 0.01);
            f.set(x0 + x, y0 + y, static_cast<uint8_t>(std::clamp(120 + s * 40 + n, 0.0, 255.0)),
                  static_cast<uint8_t>(std::clamp(100 + s * 50 + n, 0.0, 255.0)),
                  static_cast<uint8_t>(std::clamp(90 - s * 30 + n, 0.0, 255.0)));
        }
    }
}

struct Layout {
    int winX, winY, winW, winH;
    unsigned seed;
};

// Wallpaper, task bar with icons, a window with title bar, a text view and a picture panel.
Frame desktop(const Layout& l, int firstLine) {
    Frame f;
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            f.set(x, y, static_cast<uint8_t>(30 + y * 60 / H),
                  static_cast<uint8_t>(60 + x * 50 / W),
                  static_cast<uint8_t>(110 + (x + y) * 40 / (W + H)));
        }
    }
    f.fill(0, H - 40, W, 40, 32, 34, 40);
    for (int i = 0; i < 12; ++i)
        f.fill(60 + i * 52, H - 34, 28, 28, static_cast<uint8_t>(60 + i * 15), 140,
               static_cast<uint8_t>(200 - i * 10));
    f.fill(l.winX, l.winY, l.winW, 32, 40, 90, 170);
    for (int c = 0; c < 24; ++c)
        drawGlyph(f, l.winX + 12 + c * 8, l.winY + 10, static_cast<int>(l.seed + c * 5));
    f.fill(l.winX, l.winY + 32, l.winW, l.winH - 32, 242, 242, 242);
    drawText(f, l.winX + 20, l.winY + 40, l.winW - 320, l.winH - 50, firstLine, l.seed);
    drawPhoto(f, l.winX + l.winW - 280, l.winY + 60, 260, 400, l.seed);
    return f;
}

// ---- encoder scenarios ---------------------------------------------------------------

struct TurboSide {
    tjhandle handle = tjInitCompress();
    unsigned char* buffer = tjAlloc(static_cast<int>(tjBufSize(W, H, TJSAMP_444)));
    ~TurboSide() {
        tjFree(buffer);
        tjDestroy(handle);
    }
    // Compresses the rectangles of the last packet straight from the frame.
    void encode(const std::vector<uint8_t>& frame, const std::vector<TileRect>& rects) {
        for (const TileRect& r : rects) {
            const int x = r.x0 * kTileEdge, y = r.y0 * kTileEdge;
            const int w = std::min(r.x1 * kTileEdge, W) - x, h = std::min(r.y1 * kTileEdge, H) - y;
            unsigned long size = tjBufSize(W, H, TJSAMP_444);
            unsigned char* out = buffer;
            tjCompress2(handle, frame.data() + (static_cast<size_t>(y) * W + x) * 4, w, W * 4, h,
                        TJPF_BGRX, &out, &size,
                        kQuality >= kFullChromaQuality ? TJSAMP_444 : TJSAMP_420, kQuality,
                        TJFLAG_NOREALLOC);
        }
    }
};

void scenario(const char* name, const Frame& a, const Frame& b, int iterations) {
    auto jpeg = createJpegEncoder();
    DeltaEncoder delta;
    ByteBuffer out;
    TurboSide turbo;
    delta.encode(a.px.data(), W, H, kQuality, *jpeg, out);  // the first packet is a full frame

    std::vector<double> deltaMs, turboMs;
    size_t bytes = 0;
    for (int i = 0; i < iterations; ++i) {
        // Alternating a -> b -> a gives the same changed tiles every time.
        const Frame& next = (i % 2 == 0) ? b : a;
        auto runDelta = [&] {
            const auto t0 = Clock::now();
            delta.encode(next.px.data(), W, H, kQuality, *jpeg, out);
            deltaMs.push_back(ms(Clock::now() - t0));
            bytes = out.size();
        };
        // The rectangles are known only after the delta encode; when turbo goes first it
        // uses the (identical) rectangles of the previous round.
        auto runTurbo = [&] {
            const auto t0 = Clock::now();
            turbo.encode(next.px, delta.lastRects());
            turboMs.push_back(ms(Clock::now() - t0));
        };
        if (i == 0 || i % 2 == 1) {
            runDelta();
            runTurbo();
        } else {
            runTurbo();
            runDelta();
        }
    }
    const std::string n(name);
    std::printf(
        "# %s: %zu rectangle(s), first (%d,%d)-(%d,%d) tiles; libjpeg-turbo alone %.3f ms\n", name,
        delta.lastRects().size(), delta.lastRects().front().x0, delta.lastRects().front().y0,
        delta.lastRects().front().x1, delta.lastRects().front().y1, median(turboMs));
    bench(("delta_ms_" + n).c_str(), median(deltaMs), "ms");
    bench(("delta_bytes_" + n).c_str(), static_cast<double>(bytes), "bytes");
    bench(("delta_vs_turbo_" + n).c_str(), median(deltaMs) / median(turboMs), "ratio");
}

void scanVsMemcmp(const Frame& a) {
    auto jpeg = createJpegEncoder();
    DeltaEncoder delta;
    ByteBuffer out;
    delta.encode(a.px.data(), W, H, kQuality, *jpeg, out);
    std::vector<uint8_t> copy = a.px;  // a second buffer, so memcmp reads two frames like the scan
    std::vector<double> scan, cmp;
    volatile int sink = 0;
    for (int i = 0; i < 120; ++i) {
        auto runScan = [&] {
            const auto t0 = Clock::now();
            delta.encode(a.px.data(), W, H, kQuality, *jpeg, out);
            scan.push_back(ms(Clock::now() - t0));
        };
        auto runCmp = [&] {
            const auto t0 = Clock::now();
            sink = sink + std::memcmp(a.px.data(), copy.data(), a.px.size());
            cmp.push_back(ms(Clock::now() - t0));
        };
        if (i % 2) {
            runScan();
            runCmp();
        } else {
            runCmp();
            runScan();
        }
    }
    std::printf("# unchanged frame: scan %.3f ms, memcmp %.3f ms\n", median(scan), median(cmp));
    bench("scan_vs_memcmp", median(scan) / median(cmp), "ratio");
}

// ---- capture sources on a changing Xvfb ----------------------------------------------

double sourceFps(int32_t (*init)(int32_t), const char* display) {
    if (init(0) != RS_OK) return 0;
    std::vector<uint8_t> frame(static_cast<size_t>(W) * H * 4);
    int32_t w, h;
    int frames = 0;
    const auto start = Clock::now();
    const auto end = start + std::chrono::seconds(3);
    while (Clock::now() < end) {
        if (rs_capture_get_frame(frame.data(), static_cast<int32_t>(frame.size()), &w, &h, 1000) ==
            RS_OK)
            ++frames;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    rs_capture_shutdown();
    (void)display;
    return frames / seconds;
}

void captureSources() {
    quorvel::test::XvfbDisplay xvfb("1920x1080x24");
    if (xvfb.name().empty()) {
        std::printf("# Xvfb did not start; no capture figures\n");
        return;
    }
    quorvel::test::ScopedDisplay scoped(xvfb.name());
    std::atomic<bool> stop{false};
    // The screen keeps changing faster than either source can copy it: a box moves every
    // 2 ms, so the figures are the sources' own throughput.
    std::thread painter([&] {
        Display* dpy = XOpenDisplay(xvfb.name().c_str());
        if (!dpy) return;
        const Window root = DefaultRootWindow(dpy);
        GC gc = XCreateGC(dpy, root, 0, nullptr);
        XSetForeground(dpy, gc, 0xf0f0f0);
        XFillRectangle(dpy, root, gc, 0, 0, W, H);
        for (int i = 0; !stop; ++i) {
            XSetForeground(dpy, gc, 0x2060c0 + (i & 0xff));
            XFillRectangle(dpy, root, gc, (i * 23) % (W - 200), (i * 11) % (H - 120), 200, 120);
            XSync(dpy, False);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        XFreeGC(dpy, gc);
        XCloseDisplay(dpy);
    });
    bench("source1_fps", sourceFps(rs_capture_init, xvfb.name().c_str()), "fps");
    bench("source2_fps", sourceFps(rs_capture_init_gdi, xvfb.name().c_str()), "fps");
    stop = true;
    painter.join();
}

}  // namespace

int main() {
    const Layout main{200, 70, 1500, 940, 11};
    const Frame base = desktop(main, 0);

    // Typing: three more characters at the end of one line and the caret after them.
    Frame typing = base;
    {
        const int x = main.winX + 20 + 8 + 60 * 8, y = main.winY + 40 + 9 * 18 + 4;
        typing.fill(x, y, 24, 10, 255, 255, 255);
        drawGlyph(typing, x, y, 33);
        drawGlyph(typing, x + 8, y, 41);
        drawGlyph(typing, x + 16, y, 52);
        typing.fill(x + 25, y - 2, 1, 14, 0, 0, 0);
    }
    // Scrolling: the text view (about half the screen) moves up by two lines.
    const Frame scrolled = desktop(main, 2);
    // Full change: another window over another wallpaper.
    const Frame other = desktop(Layout{60, 30, 1780, 1000, 29}, 40);

    scenario("typing", base, typing, 200);
    scenario("scroll", base, scrolled, 40);
    scenario("full", base, other, 30);
    scanVsMemcmp(base);
    captureSources();
    return 0;
}
