// The overlay on wlroots compositors: one layer-shell surface in the overlay layer of each output
// the overlay's monitor covers, above every window (full-screen ones too). Its input region is
// empty, so every click goes to the window below, and it never asks for the keyboard. The
// drawing is the shared software painter's, handed over in shared-memory buffers (two per
// surface, so one can be drawn while the compositor still reads the other).
//
// The compositor's screen copy shows the overlay like any surface, so, as on X11, the painter
// publishes what it may cover before a commit and only the new mask once the compositor has
// shown the commit (its frame callback), and the capture leaves those pixels out.
//
// Nothing is kept on screen while there is nothing to show: the surfaces are destroyed and made
// again, which costs the compositor no blending of an empty full-screen surface.
//
// Threads: the exports call requestOverlayRepaint() from any thread; everything touching the
// compositor runs on the overlay thread ("quorvel-overlay") with its own connection.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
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
#include "wayland/wayland_connection.h"
#include "wlr-layer-shell-unstable-v1-client.h"

namespace quorvel::native::wayland {

namespace {

constexpr uint32_t kFormatArgb8888 = WL_SHM_FORMAT_ARGB8888;  // premultiplied, as painted

OverlayRect meet(const OverlayRect& a, const OverlayRect& b) {
    OverlayRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                  std::min(a.bottom, b.bottom)};
    return r.empty() ? OverlayRect{} : r;
}

OverlayRect join(const OverlayRect& a, const OverlayRect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

struct Buffer {
    SharedMemory memory;
    wl_buffer* proxy = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    bool busy = false;  // attached and not yet released by the compositor
    OverlayRect drawn;  // desktop pixels that are not transparent in this buffer

    ~Buffer() {
        if (proxy) wl_buffer_destroy(proxy);
    }
};

struct Surface {
    wl_output* output = nullptr;
    MonitorRect rect;  // the output's place and pixel size when the surface was made
    int32_t scale = 1;
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    wl_callback* frame = nullptr;  // the last commit's frame callback, until it is shown
    bool configured = false;
    bool closed = false;
    OverlayRect shown;      // desktop pixels the last commit drew (what the compositor shows)
    bool attached = false;  // a buffer has been committed
    Buffer buffers[2];

    ~Surface() {
        if (frame) wl_callback_destroy(frame);
        if (layer) zwlr_layer_surface_v1_destroy(layer);
        if (surface) wl_surface_destroy(surface);
    }
};

class LayerOverlay {
public:
    static LayerOverlay& instance() {
        static LayerOverlay* overlay = new LayerOverlay();  // its thread runs until process end
        return *overlay;
    }

    void request(bool start) { thread_.request(start); }

private:
    void run(std::promise<bool>& ready) {
        if (!conn_.open() || !conn_.compositor() || !conn_.shm()) {
            ready.set_value(false);
            return;
        }
        if (!conn_.layerShell()) {
            // GNOME and KDE offer no layer shell to ordinary clients: the same loss as before.
            x11FamilyUnavailable(X11OnlyFamily::overlay);
            conn_.close();
            ready.set_value(false);
            return;
        }
        armOverlayCoverage();
        ready.set_value(true);
        loop();
        surfaces_.clear();
        publishOverlayCoverage(OverlayCoverage{}, true);
        conn_.close();
        thread_.stopped();
    }

    void loop() {
        wl_display* d = conn_.display();
        for (;;) {
            while (wl_display_prepare_read(d) != 0) {
                if (wl_display_dispatch_pending(d) < 0) return;
            }
            if (!conn_.flush()) {
                wl_display_cancel_read(d);
                return;
            }
            pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {thread_.wakeFd(), POLLIN, 0}};
            const int timeout = animating_ ? static_cast<int>(OverlayState::kAnimationMs) : -1;
            const int n = poll(fds, 2, timeout);
            if (n > 0 && (fds[0].revents & POLLIN)) {
                if (wl_display_read_events(d) < 0) return;
            } else {
                wl_display_cancel_read(d);
            }
            if (n < 0) continue;
            if (fds[0].revents & (POLLERR | POLLHUP)) return;  // the compositor went away
            if (wl_display_dispatch_pending(d) < 0) return;
            bool woken = n == 0;  // animation tick
            if (fds[1].revents & POLLIN) {
                thread_.drainWake();
                woken = true;
            }
            if (woken || repaintWanted_) paint();
            if (conn_.broken()) return;
        }
    }

    void hide() {
        if (!surfaces_.empty()) {
            surfaces_.clear();
            // Once the compositor has handled the destruction, no later picture shows them.
            conn_.roundtrip();
        }
        publishOverlayCoverage(OverlayCoverage{}, true);
        animating_ = false;
        repaintWanted_ = false;
    }

    void paint() {
        repaintWanted_ = false;
        const OverlayFrame frame = OverlayState::instance().snapshot(overlayTickCount());
        if (frame.empty()) {
            hide();
            return;
        }
        animating_ = frame.animating;
        syncSurfaces(frame.rect);
        if (surfaces_.empty()) return;  // no output under the overlay's monitor

        if (!(frame.rect == rect_)) {
            rect_ = frame.rect;
            canvas_.reset(rect_.width(), rect_.height());
        }
        paintOverlay(frame, scale_, canvas_);
        const OverlayCoverage next = coverageOf(canvas_, rect_, reach(frame, scale_));
        publishOverlayCoverage(next, false);
        pending_ = next;
        for (auto& s : surfaces_) {
            if (!s->configured || s->closed) continue;
            if (!present(*s)) repaintWanted_ = true;  // both buffers busy: again on release
        }
        settleIfShown();
    }

    // Makes a surface for every output that the overlay's rectangle meets, and drops the others
    // (outputs gone, moved or resized, or no longer under the rectangle).
    void syncSurfaces(const OverlayRect& rect) {
        const std::vector<const Output*> outputs = conn_.outputs();
        auto meets = [&](const MonitorRect& m) {
            return m.left < rect.right && rect.left < m.left + m.width && m.top < rect.bottom &&
                   rect.top < m.top + m.height;
        };
        std::erase_if(surfaces_, [&](const std::unique_ptr<Surface>& s) {
            const auto it = std::find_if(outputs.begin(), outputs.end(), [&](const Output* o) {
                return o->proxy == s->output && o->rect == s->rect && o->scale == s->scale;
            });
            return s->closed || it == outputs.end() || !meets(s->rect);
        });
        for (const Output* o : outputs) {
            if (!meets(o->rect)) continue;
            const bool have = std::any_of(surfaces_.begin(), surfaces_.end(),
                                          [&](const auto& s) { return s->output == o->proxy; });
            if (!have) makeSurface(*o);
        }
        scale_ = 1;
        for (const auto& s : surfaces_) scale_ = std::max(scale_, static_cast<float>(s->scale));
    }

    void makeSurface(const Output& output) {
        auto s = std::make_unique<Surface>();
        s->output = output.proxy;
        s->rect = output.rect;
        s->scale = output.scale;
        s->surface = wl_compositor_create_surface(conn_.compositor());
        // An empty input region: pointer events go to whatever is below.
        wl_region* none = wl_compositor_create_region(conn_.compositor());
        wl_surface_set_input_region(s->surface, none);
        wl_region_destroy(none);
        s->layer = zwlr_layer_shell_v1_get_layer_surface(
            conn_.layerShell(), s->surface, output.proxy, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
            "quorvel-overlay");
        zwlr_layer_surface_v1_add_listener(s->layer, &kLayerListener, s.get());
        zwlr_layer_surface_v1_set_anchor(
            s->layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                          ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
        // Over panels too, never moving other surfaces aside.
        zwlr_layer_surface_v1_set_exclusive_zone(s->layer, -1);
        zwlr_layer_surface_v1_set_keyboard_interactivity(s->layer, 0);
        zwlr_layer_surface_v1_set_size(s->layer, 0, 0);
        // The first commit carries no buffer; the compositor answers with a configure.
        wl_surface_commit(s->surface);
        surfaces_.push_back(std::move(s));
    }

    // Draws the part of the canvas over this output into a free buffer and commits it.
    bool present(Surface& s) {
        const int32_t w = s.rect.width, h = s.rect.height;
        Buffer* buffer = nullptr;
        for (Buffer& b : s.buffers) {
            if (!b.busy) {
                buffer = &b;
                break;
            }
        }
        if (!buffer) return false;
        if (!buffer->proxy || buffer->width != w || buffer->height != h) {
            if (buffer->proxy) wl_buffer_destroy(buffer->proxy);
            buffer->proxy = nullptr;
            const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
            if (!buffer->memory.create(bytes, "quorvel-overlay")) return true;  // nothing shown
            wl_shm_pool* pool =
                wl_shm_create_pool(conn_.shm(), buffer->memory.fd(), static_cast<int32_t>(bytes));
            buffer->proxy = wl_shm_pool_create_buffer(pool, 0, w, h, w * 4, kFormatArgb8888);
            wl_shm_pool_destroy(pool);
            wl_buffer_add_listener(buffer->proxy, &kBufferListener, buffer);
            buffer->width = w;
            buffer->height = h;
            buffer->drawn = OverlayRect{};  // a new file is all zeros
        }
        // Only what changed is touched: what this buffer drew last time is cleared, the drawing's
        // bounds are copied from the canvas (the pixels around it are transparent anyway).
        const OverlayRect output{s.rect.left, s.rect.top, s.rect.left + w, s.rect.top + h};
        const OverlayRect bounds{pending_.left, pending_.top, pending_.right, pending_.bottom};
        const OverlayRect now = meet(meet(bounds, rect_), output);
        auto* dst = reinterpret_cast<uint32_t*>(buffer->memory.data());
        const OverlayRect stale = meet(buffer->drawn, output);
        for (int32_t y = stale.top; y < stale.bottom; ++y)
            std::fill_n(dst + static_cast<size_t>(y - s.rect.top) * w + (stale.left - s.rect.left),
                        stale.width(), 0u);
        for (int32_t y = now.top; y < now.bottom; ++y) {
            const uint32_t* src = canvas_.pixels.data() +
                                  static_cast<size_t>(y - rect_.top) * canvas_.width +
                                  (now.left - rect_.left);
            std::copy_n(src, now.width(),
                        dst + static_cast<size_t>(y - s.rect.top) * w + (now.left - s.rect.left));
        }
        buffer->drawn = now;
        wl_surface_attach(s.surface, buffer->proxy, 0, 0);
        if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(s.surface)) >=
            WL_SURFACE_SET_BUFFER_SCALE_SINCE_VERSION)
            wl_surface_set_buffer_scale(s.surface, s.scale);
        // The compositor repaints what was shown and what is shown now; a surface's first picture
        // is damaged whole.
        const OverlayRect damage = s.attached ? join(s.shown, now) : output;
        s.attached = true;
        s.shown = now;
        if (!damage.empty()) {
            if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(s.surface)) >=
                WL_SURFACE_DAMAGE_BUFFER_SINCE_VERSION) {
                wl_surface_damage_buffer(s.surface, damage.left - s.rect.left,
                                         damage.top - s.rect.top, damage.width(), damage.height());
            } else {
                wl_surface_damage(s.surface, 0, 0, INT32_MAX, INT32_MAX);
            }
        }
        if (s.frame) wl_callback_destroy(s.frame);
        s.frame = wl_surface_frame(s.surface);
        wl_callback_add_listener(s.frame, &kFrameListener, this);
        wl_surface_commit(s.surface);
        buffer->busy = true;
        return true;
    }

    // Once every surface has shown its last commit, pixels outside the new mask are gone.
    void settleIfShown() {
        for (const auto& s : surfaces_) {
            if (s->frame || !s->configured) return;
        }
        publishOverlayCoverage(pending_, true);
    }

    // Canvas pixels a frame can have drawn on: every point with the widest pen and arrow head
    // around it, a circle's whole square, the guide cursor's disc.
    static OverlayRect reach(const OverlayFrame& frame, float scale) {
        float x0 = 1e9f, y0 = 1e9f, x1 = -1e9f, y1 = -1e9f;
        auto take = [&](float x, float y, float r) {
            x0 = std::min(x0, x - r), y0 = std::min(y0, y - r);
            x1 = std::max(x1, x + r), y1 = std::max(y1, y + r);
        };
        for (const auto& stroke : frame.strokes) {
            if (stroke.points.empty()) continue;
            if (stroke.shape == 1) {
                const OverlayPoint a = stroke.points.front(), b = stroke.points.back();
                take(a.x, a.y, std::hypot(b.x - a.x, b.y - a.y));
            } else {
                for (const OverlayPoint& p : stroke.points) take(p.x, p.y, 0);
            }
        }
        if (frame.cursorVisible) take(frame.cursor.x, frame.cursor.y, 0);
        const float pad = 24 * scale + 2;
        const float w = static_cast<float>(frame.rect.width());
        const float h = static_cast<float>(frame.rect.height());
        OverlayRect r{static_cast<int32_t>(std::clamp(std::floor(x0 - pad), 0.0f, w)),
                      static_cast<int32_t>(std::clamp(std::floor(y0 - pad), 0.0f, h)),
                      static_cast<int32_t>(std::clamp(std::ceil(x1 + pad), 0.0f, w)),
                      static_cast<int32_t>(std::clamp(std::ceil(y1 + pad), 0.0f, h))};
        return r.empty() ? OverlayRect{} : r;
    }

    // The drawn pixels' mask in desktop pixels; only `within` (canvas pixels) is looked at.
    static OverlayCoverage coverageOf(const OverlayCanvas& canvas, const OverlayRect& rect,
                                      const OverlayRect& within) {
        const int32_t w = canvas.width;
        int32_t x0 = within.right, y0 = within.bottom, x1 = within.left, y1 = within.top;
        for (int32_t y = within.top; y < within.bottom; ++y) {
            const uint32_t* row = canvas.pixels.data() + static_cast<size_t>(y) * w;
            for (int32_t x = within.left; x < within.right; ++x) {
                if ((row[x] >> 24) == 0) continue;
                x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
                y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
            }
        }
        OverlayCoverage out;
        if (x0 >= x1) return out;
        out.left = rect.left + x0, out.top = rect.top + y0;
        out.right = rect.left + x1, out.bottom = rect.top + y1;
        out.mask.assign(static_cast<size_t>(x1 - x0) * (y1 - y0), 0);
        for (int32_t y = y0; y < y1; ++y) {
            const uint32_t* row = canvas.pixels.data() + static_cast<size_t>(y) * w;
            uint8_t* m = out.mask.data() + static_cast<size_t>(y - y0) * (x1 - x0);
            for (int32_t x = x0; x < x1; ++x) m[x - x0] = (row[x] >> 24) != 0;
        }
        return out;
    }

    static void onConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t,
                            uint32_t) {
        auto* s = static_cast<Surface*>(data);
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        if (!s->configured) {
            s->configured = true;
            instance().repaintWanted_ = true;  // its first picture
        }
    }
    static void onClosed(void* data, zwlr_layer_surface_v1*) {
        static_cast<Surface*>(data)->closed = true;
        instance().repaintWanted_ = true;
    }
    static void onRelease(void* data, wl_buffer*) { static_cast<Buffer*>(data)->busy = false; }
    static void onFrameDone(void* data, wl_callback* callback, uint32_t) {
        auto* self = static_cast<LayerOverlay*>(data);
        for (auto& s : self->surfaces_) {
            if (s->frame == callback) s->frame = nullptr;
        }
        wl_callback_destroy(callback);
        self->settleIfShown();
    }

    static constexpr zwlr_layer_surface_v1_listener kLayerListener = {onConfigure, onClosed};
    static constexpr wl_buffer_listener kBufferListener = {onRelease};
    static constexpr wl_callback_listener kFrameListener = {onFrameDone};

    OverlayThread thread_{[this](std::promise<bool>& ready) { run(ready); }};

    // Overlay thread only.
    Connection conn_;
    std::vector<std::unique_ptr<Surface>> surfaces_;
    OverlayRect rect_;
    OverlayCanvas canvas_;
    OverlayCoverage pending_;  // the mask of the last commits, published once they are shown
    float scale_ = 1;
    bool animating_ = false;
    bool repaintWanted_ = false;
};

}  // namespace

void requestOverlayRepaint(bool start) {
    LayerOverlay::instance().request(start);
}

}  // namespace quorvel::native::wayland
