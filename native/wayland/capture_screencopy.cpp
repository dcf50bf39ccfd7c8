// Capture on wlroots compositors (sway and others) through the screen-copy protocol: the
// compositor copies an output into a shared-memory buffer of ours. With damage, the copy request
// is answered only once something on the output changed, so an idle screen costs no copy and no
// CPU, like the X11 DAMAGE source; the first copy of a connection is always answered.
//
// A frame request that has not been answered when a call's time-out passes stays pending and the
// next call goes on waiting for it, so no change is missed between calls. The pointer is drawn
// into the frames, since Wayland does not let other clients read it.
//
// Threading: used only by the capture thread (see capture_engine.h).
#include <algorithm>
#include <chrono>
#include <cstring>

#include "linux/capture_backends.h"
#include "linux/display_server.h"
#include "wayland/wayland_connection.h"
#include "wlr-screencopy-unstable-v1-client.h"

namespace quorvel::native::wayland {

namespace {

using Clock = std::chrono::steady_clock;

// DRM fourcc values, as wl_shm uses them beyond its first two codes.
constexpr uint32_t kXbgr8888 = 0x34324258;
constexpr uint32_t kAbgr8888 = 0x34324241;

bool bgrxLayout(uint32_t format) {
    return format == WL_SHM_FORMAT_XRGB8888 || format == WL_SHM_FORMAT_ARGB8888;
}
bool rgbxLayout(uint32_t format) {
    return format == kXbgr8888 || format == kAbgr8888;
}

}  // namespace

struct ScreencopySource::Impl {
    enum class Step { idle, describing, copying, ready, failed };

    Connection conn;
    wl_output* output = nullptr;
    MonitorRect monitor;
    bool withDamage = false;
    bool initialised = false;

    zwlr_screencopy_frame_v1* frame = nullptr;
    Step step = Step::idle;
    bool unusable = false;  // the offered buffer does not fit the output or our pixel copy
    bool yInvert = false;
    uint32_t format = 0;
    uint32_t bufferWidth = 0;
    uint32_t bufferHeight = 0;
    uint32_t bufferStride = 0;
    bool offered = false;

    SharedMemory memory;
    wl_buffer* buffer = nullptr;
    uint32_t memoryFormat = 0;
    uint32_t memoryWidth = 0;
    uint32_t memoryHeight = 0;
    uint32_t memoryStride = 0;

    static const zwlr_screencopy_frame_v1_listener kFrameListener;

    bool start(const MonitorRect& rect, bool damage) {
        if (!conn.open()) {
            reportUnsupportedDesktop("the Wayland compositor cannot be reached");
            return false;
        }
        if (!conn.screencopy()) {
            reportUnsupportedDesktop(
                "the compositor offers no screen copy (wlroots screencopy); GNOME and KDE "
                "desktops need the screen-cast portal");
            return false;
        }
        if (!conn.shm()) return false;
        output = conn.outputAt(rect);
        if (!output) return false;
        monitor = rect;
        withDamage = damage && conn.screencopyVersion() >= 2;
        initialised = true;
        return true;
    }

    void dropFrame() noexcept {
        if (frame) zwlr_screencopy_frame_v1_destroy(frame);
        frame = nullptr;
        step = Step::idle;
        offered = false;
        unusable = false;
        yInvert = false;
    }

    void dropBuffer() noexcept {
        if (buffer) wl_buffer_destroy(buffer);
        buffer = nullptr;
        memory.reset();
        memoryFormat = memoryWidth = memoryHeight = memoryStride = 0;
    }

    void releaseResources() noexcept {
        dropFrame();
        dropBuffer();
        conn.close();
        output = nullptr;
        initialised = false;
    }

    bool ensureBuffer() {
        if (buffer && memoryFormat == format && memoryWidth == bufferWidth &&
            memoryHeight == bufferHeight && memoryStride == bufferStride) {
            return true;
        }
        dropBuffer();
        const size_t bytes = static_cast<size_t>(bufferStride) * bufferHeight;
        if (!memory.create(bytes, "quorvel-screencopy")) return false;
        wl_shm_pool* pool =
            wl_shm_create_pool(conn.shm(), memory.fd(), static_cast<int32_t>(bytes));
        buffer = wl_shm_pool_create_buffer(pool, 0, static_cast<int32_t>(bufferWidth),
                                           static_cast<int32_t>(bufferHeight),
                                           static_cast<int32_t>(bufferStride), format);
        wl_shm_pool_destroy(pool);
        memoryFormat = format;
        memoryWidth = bufferWidth;
        memoryHeight = bufferHeight;
        memoryStride = bufferStride;
        return buffer != nullptr;
    }

    // All buffer kinds are known: ask for the copy into our shared memory.
    void requestCopy() {
        if (step != Step::describing) return;
        if (!offered || unusable) {
            step = Step::failed;
            return;
        }
        if (!ensureBuffer()) {
            step = Step::failed;
            return;
        }
        if (withDamage) {
            zwlr_screencopy_frame_v1_copy_with_damage(frame, buffer);
        } else {
            zwlr_screencopy_frame_v1_copy(frame, buffer);
        }
        step = Step::copying;
    }

    void onBuffer(uint32_t fmt, uint32_t width, uint32_t height, uint32_t stride) {
        offered = true;
        format = fmt;
        bufferWidth = width;
        bufferHeight = height;
        bufferStride = stride;
        unusable = (!bgrxLayout(fmt) && !rgbxLayout(fmt)) || stride < width * 4 ||
                   static_cast<int32_t>(width) != monitor.width ||
                   static_cast<int32_t>(height) != monitor.height;
        // Before version 3 this one event is the whole description.
        if (conn.screencopyVersion() < 3) requestCopy();
    }

    void copyOut(FrameBuffer& out) const {
        const int32_t w = static_cast<int32_t>(bufferWidth);
        const int32_t h = static_cast<int32_t>(bufferHeight);
        const bool swap = rgbxLayout(memoryFormat);
        uint8_t* dst = out.prepare(w, h);
        for (int32_t y = 0; y < h; ++y) {
            const int32_t srcRow = yInvert ? h - 1 - y : y;
            const uint8_t* s = memory.data() + static_cast<size_t>(srcRow) * memoryStride;
            uint8_t* d = dst + static_cast<size_t>(y) * static_cast<size_t>(w) * 4;
            for (int32_t x = 0; x < w; ++x) {
                uint32_t px;
                std::memcpy(&px, s + static_cast<size_t>(x) * 4, 4);
                if (swap) px = (px & 0x0000FF00u) | ((px & 0xFFu) << 16) | ((px >> 16) & 0xFFu);
                px |= 0xFF000000u;
                std::memcpy(d + static_cast<size_t>(x) * 4, &px, 4);
            }
        }
        out.commit(w, h);
    }

    CaptureStatus lose() {
        releaseResources();
        return CaptureStatus::accessLost;
    }

    CaptureStatus acquire(uint32_t timeoutMs, FrameBuffer& out) {
        if (!initialised) return CaptureStatus::notInitialized;
        if (conn.broken() || conn.outputAt(monitor) != output) return lose();
        if (!frame) {
            frame = zwlr_screencopy_manager_v1_capture_output(conn.screencopy(), 1, output);
            if (!frame) return CaptureStatus::failed;
            zwlr_screencopy_frame_v1_add_listener(frame, &kFrameListener, this);
            step = Step::describing;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        const bool answered = conn.dispatchUntil(
            [this] { return step == Step::ready || step == Step::failed; }, deadline);
        if (conn.broken() || conn.outputAt(monitor) != output) return lose();
        if (!answered) return CaptureStatus::timeout;
        if (step == Step::failed) {
            // A buffer that no longer fits means the output changed size.
            const bool resized = offered && unusable && (bgrxLayout(format) || rgbxLayout(format));
            dropFrame();
            return resized ? lose() : CaptureStatus::failed;
        }
        copyOut(out);
        dropFrame();
        return CaptureStatus::success;
    }
};

const zwlr_screencopy_frame_v1_listener ScreencopySource::Impl::kFrameListener = {
    // buffer
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width, uint32_t height,
       uint32_t stride) { static_cast<Impl*>(data)->onBuffer(format, width, height, stride); },
    // flags
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
        static_cast<Impl*>(data)->yInvert = (flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
    },
    // ready
    [](void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
        static_cast<Impl*>(data)->step = Step::ready;
    },
    // failed
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<Impl*>(data)->step = Step::failed; },
    // damage: the delta encoder finds the changed tiles itself; the event only wakes us.
    [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t, uint32_t) {},
    // linux_dmabuf: only shared memory is used (it needs no GPU)
    [](void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {},
    // buffer_done
    [](void* data, zwlr_screencopy_frame_v1*) { static_cast<Impl*>(data)->requestCopy(); },
};

ScreencopySource::ScreencopySource() : impl_(std::make_unique<Impl>()) {}
ScreencopySource::~ScreencopySource() {
    release();
}

bool ScreencopySource::init(const MonitorRect& monitor, bool withDamage) {
    release();
    if (impl_->start(monitor, withDamage)) return true;
    release();
    return false;
}

void ScreencopySource::release() noexcept {
    impl_->releaseResources();
    impl_->monitor = MonitorRect{};
}

CaptureStatus ScreencopySource::acquire(uint32_t timeoutMs, FrameBuffer& frame) {
    return impl_->acquire(timeoutMs, frame);
}

bool ScreencopySource::initialised() const {
    return impl_->initialised;
}
int32_t ScreencopySource::width() const {
    return impl_->monitor.width;
}
int32_t ScreencopySource::height() const {
    return impl_->monitor.height;
}
int32_t ScreencopySource::originX() const {
    return impl_->monitor.left;
}
int32_t ScreencopySource::originY() const {
    return impl_->monitor.top;
}

}  // namespace quorvel::native::wayland
