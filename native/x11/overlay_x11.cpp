// The overlay window on X11: a top-level, override-redirect window with a 32-bit ARGB visual over
// the chosen monitor, owned by a thread of its own with its own X connection. Its input shape is
// empty, so every click goes to the windows below; it is raised again whenever another window
// is mapped or restacked. With a compositing manager the per-pixel alpha blends the drawing over
// the desktop; without one the server shows the window's pixels as they are, so the bounding
// shape is cut to the drawn pixels and those are shown opaque.
//
// Threads: the exports call requestOverlayRepaint() from any thread; everything touching X runs
// on the overlay thread ("quorvel-overlay").
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "linux/overlay_backends.h"
#include "linux/overlay_thread.h"
#include "linux/x11_only.h"
#include "overlay_backend.h"
#include "overlay_coverage.h"
#include "overlay_raster.h"

namespace quorvel::native {

namespace {

// Without compositing, pixels fainter than this are left out of the shape: shown opaque they
// would draw a dark fringe around every line.
constexpr uint32_t kOpaqueShapeAlpha = 48;

struct DisplayCloser {
    void operator()(::Display* d) const { XCloseDisplay(d); }
};

class X11Overlay {
public:
    static X11Overlay& instance() {
        static X11Overlay* overlay = new X11Overlay();  // its thread runs until the process ends
        return *overlay;
    }

    void request(bool start) { thread_.request(start); }

private:
    void run(std::promise<bool>& ready) {
        if (!createWindow()) {
            ready.set_value(false);
            return;
        }
        armOverlayCoverage();
        ready.set_value(true);
        loop();
    }

    bool createWindow() {
        if (x11FamilyUnavailable(X11OnlyFamily::overlay)) return false;
        display_.reset(XOpenDisplay(nullptr));
        ::Display* d = display_.get();
        if (!d) return false;
        int shapeEvent = 0, shapeError = 0;
        if (!XShapeQueryExtension(d, &shapeEvent, &shapeError)) return false;
        const int screen = DefaultScreen(d);
        root_ = RootWindow(d, screen);
        XVisualInfo vi{};
        if (!XMatchVisualInfo(d, screen, 32, TrueColor, &vi)) return false;
        visual_ = vi.visual;
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        // No background: newly shown parts keep what the screen had until the image arrives,
        // instead of flashing black on a server without compositing.
        attrs.background_pixmap = None;
        attrs.border_pixel = 0;
        attrs.colormap = XCreateColormap(d, root_, vi.visual, AllocNone);
        attrs.event_mask = ExposureMask;
        window_ = XCreateWindow(
            d, root_, 0, 0, 1, 1, 0, 32, InputOutput, vi.visual,
            CWOverrideRedirect | CWBackPixmap | CWBorderPixel | CWColormap | CWEventMask, &attrs);
        if (!window_) return false;
        // No input region at all: pointer events go to whatever is below.
        XShapeCombineRectangles(d, window_, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        XShapeCombineRectangles(d, window_, ShapeBounding, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        XClassHint hint{const_cast<char*>("quorvel-overlay"),
                        const_cast<char*>("QuorvelScreenOverlay")};
        XSetClassHint(d, window_, &hint);
        XStoreName(d, window_, "");
        gc_ = XCreateGC(d, window_, 0, nullptr);
        // Other windows mapped or restacked later would cover the drawings: watch for them.
        XSelectInput(d, root_, SubstructureNotifyMask);
        cmAtom_ = XInternAtom(d, ("_NET_WM_CM_S" + std::to_string(screen)).c_str(), False);
        if (const char* dpi = XGetDefault(d, "Xft", "dpi")) {
            const double v = std::atof(dpi);
            if (v >= 48 && v <= 480) scale_ = static_cast<float>(v / 96.0);
        }
        XSync(d, False);
        return true;
    }

    void loop() {
        ::Display* d = display_.get();
        const int xfd = ConnectionNumber(d);
        for (;;) {
            bool paint = false;
            while (XPending(d)) {
                XEvent ev;
                XNextEvent(d, &ev);
                if (ev.type == Expose && ev.xexpose.window == window_) paint = true;
                if (mapped_ && (ev.type == MapNotify || ev.type == ConfigureNotify) &&
                    ev.xany.window != window_ && eventWindow(ev) != window_) {
                    XRaiseWindow(d, window_);
                    XFlush(d);
                }
            }
            if (paint) this->paint();
            // Painting waits for the server and may have queued events the socket no longer
            // signals.
            if (XPending(d)) continue;
            pollfd fds[2] = {{xfd, POLLIN, 0}, {thread_.wakeFd(), POLLIN, 0}};
            const int timeout = animating_ ? static_cast<int>(OverlayState::kAnimationMs) : -1;
            const int n = poll(fds, 2, timeout);
            if (n < 0) continue;
            if (fds[0].revents & (POLLERR | POLLHUP)) break;  // the server went away
            bool woken = n == 0;                              // animation tick
            if (fds[1].revents & POLLIN) {
                thread_.drainWake();
                woken = true;
            }
            if (woken) this->paint();
        }
        thread_.stopped();
    }

    static Window eventWindow(const XEvent& ev) {
        if (ev.type == MapNotify) return ev.xmap.window;
        if (ev.type == ConfigureNotify) return ev.xconfigure.window;
        return None;
    }

    void hide() {
        ::Display* d = display_.get();
        if (mapped_) {
            XUnmapWindow(d, window_);
            mapped_ = false;
            XSync(d, False);
        }
        publishOverlayCoverage(OverlayCoverage{}, true);
        animating_ = false;
    }

    void paint() {
        ::Display* d = display_.get();
        const OverlayFrame frame = OverlayState::instance().snapshot(overlayTickCount());
        if (frame.empty()) {
            hide();
            return;
        }
        if (!(frame.rect == rect_)) {
            rect_ = frame.rect;
            XMoveResizeWindow(d, window_, rect_.left, rect_.top,
                              static_cast<unsigned>(rect_.width()),
                              static_cast<unsigned>(rect_.height()));
            canvas_.reset(rect_.width(), rect_.height());
        }
        paintOverlay(frame, scale_, canvas_);
        const bool composited = XGetSelectionOwner(d, cmAtom_) != None;

        // The pixels to show, as a mask for the capture and as shape rectangles.
        const uint32_t minAlpha = composited ? 1 : kOpaqueShapeAlpha;
        const int32_t w = canvas_.width, h = canvas_.height;
        int32_t x0 = w, y0 = h, x1 = 0, y1 = 0;
        rects_.clear();
        for (int32_t y = 0; y < h; ++y) {
            uint32_t* row = canvas_.pixels.data() + static_cast<size_t>(y) * w;
            int32_t runStart = -1;
            for (int32_t x = 0; x <= w; ++x) {
                const bool on = x < w && (row[x] >> 24) >= minAlpha;
                if (on && !composited) row[x] = unpremultiplied(row[x]);
                if (on && runStart < 0) runStart = x;
                if (!on && runStart >= 0) {
                    rects_.push_back(XRectangle{static_cast<short>(runStart), static_cast<short>(y),
                                                static_cast<unsigned short>(x - runStart), 1});
                    x0 = std::min(x0, runStart), x1 = std::max(x1, x);
                    y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
                    runStart = -1;
                }
            }
        }
        OverlayCoverage next;
        if (x0 < x1) {
            next.left = rect_.left + x0, next.top = rect_.top + y0;
            next.right = rect_.left + x1, next.bottom = rect_.top + y1;
            next.mask.assign(static_cast<size_t>(x1 - x0) * (y1 - y0), 0);
            for (const XRectangle& r : rects_)
                std::fill_n(next.mask.begin() + (r.y - y0) * (x1 - x0) + (r.x - x0), r.width, 1);
        }
        publishOverlayCoverage(next, false);

        if (!mapped_) {
            XShapeCombineRectangles(d, window_, ShapeBounding, 0, 0, nullptr, 0, ShapeSet,
                                    Unsorted);
            XMapRaised(d, window_);
            mapped_ = true;
        } else {
            XRaiseWindow(d, window_);
        }
        // The shape first: drawing outside the current shape would be clipped away.
        XShapeCombineRectangles(d, window_, ShapeBounding, 0, 0, rects_.data(),
                                static_cast<int>(rects_.size()), ShapeSet, YXBanded);
        XImage image{};
        image.width = w;
        image.height = h;
        image.format = ZPixmap;
        image.data = reinterpret_cast<char*>(canvas_.pixels.data());
        image.byte_order = LSBFirst;
        image.bitmap_unit = 32;
        image.bitmap_bit_order = LSBFirst;
        image.bitmap_pad = 32;
        image.depth = 32;
        image.bytes_per_line = w * 4;
        image.bits_per_pixel = 32;
        image.red_mask = visual_->red_mask;
        image.green_mask = visual_->green_mask;
        image.blue_mask = visual_->blue_mask;
        if (XInitImage(&image)) XPutImage(d, window_, gc_, &image, 0, 0, 0, 0, w, h);
        XSync(d, False);
        publishOverlayCoverage(next, true);
        animating_ = frame.animating;
    }

    static uint32_t unpremultiplied(uint32_t px) {
        const uint32_t a = px >> 24;
        if (a == 0 || a == 255) return px | 0xFF000000u;
        auto chan = [&](int shift) {
            return std::min<uint32_t>(255, ((px >> shift) & 0xFF) * 255 / a);
        };
        return 0xFF000000u | (chan(16) << 16) | (chan(8) << 8) | chan(0);
    }

    OverlayThread thread_{[this](std::promise<bool>& ready) { run(ready); }};

    // Overlay thread only.
    std::unique_ptr<::Display, DisplayCloser> display_;
    Window root_ = 0;
    Window window_ = 0;
    Visual* visual_ = nullptr;
    GC gc_ = nullptr;
    Atom cmAtom_ = 0;
    float scale_ = 1;
    bool mapped_ = false;
    bool animating_ = false;
    OverlayRect rect_;
    OverlayCanvas canvas_;
    std::vector<XRectangle> rects_;
};

}  // namespace

namespace x11 {

void requestOverlayRepaint(bool start) {
    X11Overlay::instance().request(start);
}

}  // namespace x11

}  // namespace quorvel::native
