// The capture sources on Linux: the X11 ones on an X session; on a Wayland session the wlroots
// screen-copy ones or the desktop portal's screen-cast stream (see wayland_backend.h). The
// choice is made at each initialisation, so the getters always answer for the source that was
// started.
#include "capture_source.h"
#include "linux/capture_backends.h"
#include "linux/display_server.h"
#include "linux/wayland_backend.h"
#include "portal/portal_share.h"

namespace quorvel::native {

namespace {

enum class Backend { x11, wlroots, portal };

Backend backend() {
    if (displayServer() != DisplayServer::wayland) return Backend::x11;
    return waylandBackend() == WaylandBackend::portal ? Backend::portal : Backend::wlroots;
}

// Calls `f` on the source of the backend that was started, for what every backend answers alike.
template <typename Impl, typename F>
auto onStarted(Impl& impl, F&& f) {
    switch (impl.backend) {
        case Backend::portal:
            return f(impl.portal);
        case Backend::wlroots:
            return f(impl.wayland);
        case Backend::x11:
            break;
    }
    return f(impl.x11);
}

}  // namespace

bool enumerateMonitors(std::vector<MonitorRect>& out) {
    // Portal desktops announce their outputs to every Wayland client too.
    return backend() == Backend::x11 ? x11::enumerateMonitors(out)
                                     : wayland::enumerateMonitors(out);
}

bool askDesktopConsent() {
    // X11 and the wlroots protocols ask nobody; the portal's compositor shows its dialog.
    return backend() != Backend::portal || portal::askConsent();
}

struct DuplicationSource::Impl {
    x11::ShmDamageSource x11;
    wayland::ScreencopySource wayland;
    portal::PortalSource portal;
    Backend backend = Backend::x11;
};

DuplicationSource::DuplicationSource() : impl_(std::make_unique<Impl>()) {}
DuplicationSource::~DuplicationSource() = default;

bool DuplicationSource::init(int32_t index) {
    release();
    impl_->backend = backend();
    if (impl_->backend == Backend::x11) return impl_->x11.init(index);
    std::vector<MonitorRect> monitors;
    if (!wayland::enumerateMonitors(monitors) || index < 0 ||
        static_cast<size_t>(index) >= monitors.size()) {
        return false;
    }
    const MonitorRect& monitor = monitors[static_cast<size_t>(index)];
    return impl_->backend == Backend::portal ? impl_->portal.init(monitor)
                                             : impl_->wayland.init(monitor, true);
}

void DuplicationSource::release() noexcept {
    impl_->x11.release();
    impl_->wayland.release();
    impl_->portal.release();
}

CaptureStatus DuplicationSource::acquire(uint32_t timeoutMs, FrameBuffer& frame) {
    return onStarted(*impl_, [&](auto& source) { return source.acquire(timeoutMs, frame); });
}

bool DuplicationSource::initialised() const {
    return onStarted(*impl_, [&](auto& source) { return source.initialised(); });
}
int32_t DuplicationSource::width() const {
    return onStarted(*impl_, [&](auto& source) { return source.width(); });
}
int32_t DuplicationSource::height() const {
    return onStarted(*impl_, [&](auto& source) { return source.height(); });
}
int32_t DuplicationSource::originX() const {
    return onStarted(*impl_, [&](auto& source) { return source.originX(); });
}
int32_t DuplicationSource::originY() const {
    return onStarted(*impl_, [&](auto& source) { return source.originY(); });
}

struct ScreenCopySource::Impl {
    x11::GetImageSource x11;
    wayland::ScreencopySource wayland;
    portal::PortalSource portal;
    Backend backend = Backend::x11;
};

ScreenCopySource::ScreenCopySource() : impl_(std::make_unique<Impl>()) {}
ScreenCopySource::~ScreenCopySource() = default;

bool ScreenCopySource::init(const MonitorRect& monitor) {
    release();
    impl_->backend = backend();
    switch (impl_->backend) {
        case Backend::portal:
            return impl_->portal.init(monitor);
        case Backend::wlroots:
            return impl_->wayland.init(monitor, false);
        case Backend::x11:
            break;
    }
    return impl_->x11.init(monitor);
}

void ScreenCopySource::release() noexcept {
    impl_->x11.release();
    impl_->wayland.release();
    impl_->portal.release();
}

CaptureStatus ScreenCopySource::grab(FrameBuffer& frame) {
    if (impl_->backend == Backend::x11) return impl_->x11.grab(frame);
    // The plain source never reports a time-out or a loss: a frame that does not come, or an
    // output that went away, is a failed grab. The portal's stream sends frames only on change,
    // so its plain copy is the newest frame, or the next one within the wait.
    CaptureStatus status = CaptureStatus::failed;
    if (impl_->backend == Backend::portal) {
        status = impl_->portal.acquire(0, frame);
        if (status == CaptureStatus::timeout && frame.holds(width(), height()))
            status = CaptureStatus::success;
        else if (status == CaptureStatus::timeout)
            status = impl_->portal.acquire(1000, frame);
    } else {
        status = impl_->wayland.acquire(1000, frame);
    }
    return status == CaptureStatus::success ? status : CaptureStatus::failed;
}

int32_t ScreenCopySource::width() const {
    return onStarted(*impl_, [&](auto& source) { return source.width(); });
}
int32_t ScreenCopySource::height() const {
    return onStarted(*impl_, [&](auto& source) { return source.height(); });
}
int32_t ScreenCopySource::left() const {
    switch (impl_->backend) {
        case Backend::portal:
            return impl_->portal.originX();
        case Backend::wlroots:
            return impl_->wayland.originX();
        case Backend::x11:
            break;
    }
    return impl_->x11.left();
}
int32_t ScreenCopySource::top() const {
    switch (impl_->backend) {
        case Backend::portal:
            return impl_->portal.originY();
        case Backend::wlroots:
            return impl_->wayland.originY();
        case Backend::x11:
            break;
    }
    return impl_->x11.top();
}

}  // namespace quorvel::native
