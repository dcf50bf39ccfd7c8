// The capture sources on Linux: the X11 ones on an X session, the wlroots screen-copy ones on a
// Wayland session. The choice is made at each initialisation (from displayServer()), so the
// getters always answer for the source that was started.
#include "capture_source.h"
#include "linux/capture_backends.h"
#include "linux/display_server.h"

namespace quorvel::native {

namespace {

bool onWayland() {
    return displayServer() == DisplayServer::wayland;
}

}  // namespace

bool enumerateMonitors(std::vector<MonitorRect>& out) {
    return onWayland() ? wayland::enumerateMonitors(out) : x11::enumerateMonitors(out);
}

struct DuplicationSource::Impl {
    x11::ShmDamageSource x11;
    wayland::ScreencopySource wayland;
    bool onWayland = false;
};

DuplicationSource::DuplicationSource() : impl_(std::make_unique<Impl>()) {}
DuplicationSource::~DuplicationSource() = default;

bool DuplicationSource::init(int32_t index) {
    release();
    impl_->onWayland = onWayland();
    if (!impl_->onWayland) return impl_->x11.init(index);
    std::vector<MonitorRect> monitors;
    if (!wayland::enumerateMonitors(monitors) || index < 0 ||
        static_cast<size_t>(index) >= monitors.size()) {
        return false;
    }
    return impl_->wayland.init(monitors[static_cast<size_t>(index)], true);
}

void DuplicationSource::release() noexcept {
    impl_->x11.release();
    impl_->wayland.release();
}

CaptureStatus DuplicationSource::acquire(uint32_t timeoutMs, FrameBuffer& frame) {
    return impl_->onWayland ? impl_->wayland.acquire(timeoutMs, frame)
                            : impl_->x11.acquire(timeoutMs, frame);
}

bool DuplicationSource::initialised() const {
    return impl_->onWayland ? impl_->wayland.initialised() : impl_->x11.initialised();
}
int32_t DuplicationSource::width() const {
    return impl_->onWayland ? impl_->wayland.width() : impl_->x11.width();
}
int32_t DuplicationSource::height() const {
    return impl_->onWayland ? impl_->wayland.height() : impl_->x11.height();
}
int32_t DuplicationSource::originX() const {
    return impl_->onWayland ? impl_->wayland.originX() : impl_->x11.originX();
}
int32_t DuplicationSource::originY() const {
    return impl_->onWayland ? impl_->wayland.originY() : impl_->x11.originY();
}

struct ScreenCopySource::Impl {
    x11::GetImageSource x11;
    wayland::ScreencopySource wayland;
    bool onWayland = false;
};

ScreenCopySource::ScreenCopySource() : impl_(std::make_unique<Impl>()) {}
ScreenCopySource::~ScreenCopySource() = default;

bool ScreenCopySource::init(const MonitorRect& monitor) {
    release();
    impl_->onWayland = onWayland();
    return impl_->onWayland ? impl_->wayland.init(monitor, false) : impl_->x11.init(monitor);
}

void ScreenCopySource::release() noexcept {
    impl_->x11.release();
    impl_->wayland.release();
}

CaptureStatus ScreenCopySource::grab(FrameBuffer& frame) {
    if (!impl_->onWayland) return impl_->x11.grab(frame);
    // The plain source never reports a time-out or a loss: a frame that does not come, or an
    // output that went away, is a failed grab.
    const CaptureStatus status = impl_->wayland.acquire(1000, frame);
    return status == CaptureStatus::success ? status : CaptureStatus::failed;
}

int32_t ScreenCopySource::width() const {
    return impl_->onWayland ? impl_->wayland.width() : impl_->x11.width();
}
int32_t ScreenCopySource::height() const {
    return impl_->onWayland ? impl_->wayland.height() : impl_->x11.height();
}
int32_t ScreenCopySource::left() const {
    return impl_->onWayland ? impl_->wayland.originX() : impl_->x11.left();
}
int32_t ScreenCopySource::top() const {
    return impl_->onWayland ? impl_->wayland.originY() : impl_->x11.top();
}

}  // namespace quorvel::native
