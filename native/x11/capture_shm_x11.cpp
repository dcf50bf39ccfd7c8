// The "duplication" source on X11: MIT-SHM copies of the monitor rectangle, driven by DAMAGE.
//
// A frame call sleeps in poll() on the connection until the server reports damage that
// touches the monitor, or the time-out passes, so an idle screen costs no copy and no CPU.
// RandR notifications make the call re-read the monitor layout; any change of it (or a lost
// connection) is reported once as access lost, like a desktop switch on Windows.
// Threading: used only by the capture thread (see capture_engine.h).
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "linux/capture_backends.h"
#include "x11/capture_xcb.h"

namespace quorvel::native::x11 {

namespace {

// A System V shared-memory segment attached to this process; removed on release.
class ShmSegment {
public:
    ~ShmSegment() { reset(); }
    bool create(size_t bytes) {
        reset();
        id_ = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id_ < 0) return false;
        void* addr = shmat(id_, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            reset();
            return false;
        }
        addr_ = static_cast<uint8_t*>(addr);
        return true;
    }
    // Marks the segment for removal once every attachment (ours, the server's) is gone, so
    // it cannot outlive the process even after a crash.
    void markForRemoval() {
        if (id_ >= 0 && !removed_) removed_ = shmctl(id_, IPC_RMID, nullptr) == 0;
    }
    void reset() noexcept {
        // Remove before detaching: once the last attachment is gone the id may be reused.
        markForRemoval();
        if (addr_) shmdt(addr_);
        addr_ = nullptr;
        id_ = -1;
        removed_ = false;
    }
    int id() const { return id_; }
    const uint8_t* data() const { return addr_; }

private:
    int id_ = -1;
    uint8_t* addr_ = nullptr;
    bool removed_ = false;
};

bool intersects(const xcb_rectangle_t& r, const MonitorRect& m) {
    return r.x < m.left + m.width && m.left < r.x + r.width && r.y < m.top + m.height &&
           m.top < r.y + r.height;
}

}  // namespace

struct ShmDamageSource::Impl {
    // Geometry of the last successful initialisation; kept after an access loss (the
    // getters change only through initialisation and release).
    MonitorRect monitor;
    bool initialised = false;
    bool hasFrame = false;

    Display display;
    ShmSegment shm;
    xcb_shm_seg_t seg = 0;
    xcb_damage_damage_t damage = 0;
    xcb_xfixes_region_t region = 0;
    uint8_t damageEventBase = 0;
    uint8_t randrEventBase = 0;
    bool haveRandr = false;
    std::vector<MonitorRect> layout;  // all monitors at initialisation
    std::vector<MonitorRect> scratch;

    // Drops the server objects and the connection; the geometry stays.
    void releaseResources() noexcept {
        if (display && !display.broken()) {
            xcb_connection_t* c = display.conn.get();
            if (damage) xcb_damage_destroy(c, damage);
            if (region) xcb_xfixes_destroy_region(c, region);
            if (seg) xcb_shm_detach(c, seg);
            xcb_flush(c);
        }
        display.conn.reset();
        display.screen = nullptr;
        shm.reset();
        seg = damage = region = 0;
        initialised = false;
        hasFrame = false;
    }

    bool start(int32_t index) {
        if (!display.open() || !display.hasBgrxPixels()) return false;
        xcb_connection_t* c = display.conn.get();

        const xcb_query_extension_reply_t* shmExt = xcb_get_extension_data(c, &xcb_shm_id);
        const xcb_query_extension_reply_t* damageExt = xcb_get_extension_data(c, &xcb_damage_id);
        const xcb_query_extension_reply_t* fixesExt = xcb_get_extension_data(c, &xcb_xfixes_id);
        const xcb_query_extension_reply_t* randrExt = xcb_get_extension_data(c, &xcb_randr_id);
        if (!shmExt || !shmExt->present || !damageExt || !damageExt->present || !fixesExt ||
            !fixesExt->present) {
            return false;
        }
        // DAMAGE and XFIXES must be told the client's version before their first use.
        XcbReply<xcb_xfixes_query_version_reply_t> fixesVersion(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
        XcbReply<xcb_damage_query_version_reply_t> damageVersion(
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        if (!fixesVersion || fixesVersion->major_version < 2 || !damageVersion) return false;
        damageEventBase = damageExt->first_event;
        haveRandr = randrExt && randrExt->present;
        randrEventBase = haveRandr ? randrExt->first_event : 0;

        if (!queryMonitors(display, layout) || index < 0 ||
            static_cast<size_t>(index) >= layout.size()) {
            return false;
        }
        monitor = layout[static_cast<size_t>(index)];
        if (monitor.width <= 0 || monitor.height <= 0) return false;

        if (!shm.create(static_cast<size_t>(monitor.width) * static_cast<size_t>(monitor.height) *
                        4))
            return false;
        seg = xcb_generate_id(c);
        XcbReply<xcb_generic_error_t> error(
            xcb_request_check(c, xcb_shm_attach_checked(c, seg, shm.id(), 0)));
        if (error) {
            seg = 0;
            return false;
        }
        shm.markForRemoval();

        // Layout changes arrive as RandR notifications and as a new root size.
        if (haveRandr) {
            xcb_randr_select_input(c, display.root,
                                   XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                                       XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
        }
        const uint32_t rootEvents = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, display.root, XCB_CW_EVENT_MASK, &rootEvents);

        damage = xcb_generate_id(c);
        XcbReply<xcb_generic_error_t> damageError(xcb_request_check(
            c,
            xcb_damage_create_checked(c, damage, display.root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY)));
        if (damageError) {
            damage = 0;
            return false;
        }
        region = xcb_generate_id(c);
        XcbReply<xcb_generic_error_t> regionError(
            xcb_request_check(c, xcb_xfixes_create_region_checked(c, region, 0, nullptr)));
        if (regionError) {
            region = 0;
            return false;
        }
        initialised = true;
        hasFrame = false;
        return true;
    }

    bool layoutUnchanged() { return queryMonitors(display, scratch) && scratch == layout; }

    // Takes the accumulated damage; true when some of it touches the monitor.
    bool takeDamage() {
        xcb_connection_t* c = display.conn.get();
        xcb_damage_subtract(c, damage, XCB_NONE, region);
        XcbReply<xcb_xfixes_fetch_region_reply_t> parts(
            xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region), nullptr));
        if (!parts) return false;
        const xcb_rectangle_t* rects = xcb_xfixes_fetch_region_rectangles(parts.get());
        const int count = xcb_xfixes_fetch_region_rectangles_length(parts.get());
        for (int i = 0; i < count; ++i) {
            if (intersects(rects[i], monitor)) return true;
        }
        return false;
    }

    CaptureStatus grab(FrameBuffer& frame) {
        xcb_connection_t* c = display.conn.get();
        xcb_generic_error_t* rawError = nullptr;
        XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(
                c, display.root, static_cast<int16_t>(monitor.left),
                static_cast<int16_t>(monitor.top), static_cast<uint16_t>(monitor.width),
                static_cast<uint16_t>(monitor.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
            &rawError));
        XcbReply<xcb_generic_error_t> error(rawError);
        if (!reply) {
            // A rectangle that no longer fits the screen means the layout moved under us.
            if (display.broken() || !layoutUnchanged()) return lose();
            return CaptureStatus::failed;
        }
        copyOpaque(shm.data(), static_cast<size_t>(monitor.width) * 4, monitor.width,
                   monitor.height, frame);
        hasFrame = true;
        return CaptureStatus::success;
    }

    CaptureStatus lose() {
        releaseResources();
        return CaptureStatus::accessLost;
    }

    CaptureStatus acquire(uint32_t timeoutMs, FrameBuffer& frame) {
        if (!initialised) return CaptureStatus::notInitialized;
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        xcb_connection_t* c = display.conn.get();
        bool damaged = false;
        for (;;) {
            bool layoutEvent = false;
            while (xcb_generic_event_t* raw = xcb_poll_for_event(c)) {
                XcbReply<xcb_generic_event_t> event(raw);
                const uint8_t type = event->response_type & 0x7f;
                if (type == damageEventBase + XCB_DAMAGE_NOTIFY) {
                    damaged = true;
                } else if (type == XCB_CONFIGURE_NOTIFY ||
                           (haveRandr && (type == randrEventBase + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                          type == randrEventBase + XCB_RANDR_NOTIFY))) {
                    layoutEvent = true;
                }
            }
            if (display.broken()) return lose();
            if (layoutEvent && !layoutUnchanged()) return lose();

            if (!hasFrame) {
                // The first acquisition after initialisation copies at once; the damage so far
                // is already in that copy.
                xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE);
                return grab(frame);
            }
            if (damaged) {
                damaged = false;
                // Subtracting before the copy means drawing that lands after it is reported
                // again, so no change is ever missed.
                if (takeDamage()) return grab(frame);
                if (display.broken()) return lose();
            }

            const auto now = Clock::now();
            if (now >= deadline) return CaptureStatus::timeout;
            const auto waitMs =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
            xcb_flush(c);
            pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
            const int ready = poll(&pfd, 1, static_cast<int>(std::min<int64_t>(waitMs, 60'000)));
            if (ready < 0 && errno != EINTR) return CaptureStatus::failed;
        }
    }
};

ShmDamageSource::ShmDamageSource() : impl_(std::make_unique<Impl>()) {}
ShmDamageSource::~ShmDamageSource() {
    release();
}

bool ShmDamageSource::init(int32_t index) {
    release();
    if (impl_->start(index)) return true;
    release();
    return false;
}

void ShmDamageSource::release() noexcept {
    impl_->releaseResources();
    impl_->monitor = MonitorRect{};
}

CaptureStatus ShmDamageSource::acquire(uint32_t timeoutMs, FrameBuffer& frame) {
    return impl_->acquire(timeoutMs, frame);
}

bool ShmDamageSource::initialised() const {
    return impl_->initialised;
}
int32_t ShmDamageSource::width() const {
    return impl_->monitor.width;
}
int32_t ShmDamageSource::height() const {
    return impl_->monitor.height;
}
int32_t ShmDamageSource::originX() const {
    return impl_->monitor.left;
}
int32_t ShmDamageSource::originY() const {
    return impl_->monitor.top;
}

}  // namespace quorvel::native::x11
