// Capture through the desktop portal's screen-cast stream (GNOME, and other desktops whose portal
// offers remote desktop). The stream sends a frame when the screen changed, so an idle screen
// costs nothing; the change scan finds what changed within a frame.
//
// Threading: used only by the capture thread (see capture_engine.h).
#include "linux/capture_backends.h"
#include "portal/portal_share.h"

namespace quorvel::native::portal {

struct PortalSource::Impl {
    std::shared_ptr<Share> share;
    MonitorRect monitor;
    uint64_t seen = 0;
};

PortalSource::PortalSource() : impl_(std::make_unique<Impl>()) {}
PortalSource::~PortalSource() {
    release();
}

bool PortalSource::init(const MonitorRect& monitor) {
    release();
    impl_->share = openShare();
    if (!impl_->share) return false;
    const StreamInfo& info = impl_->share->session.stream();
    // The user picked the screen in the dialog; where the portal says which one, it must be the
    // one asked for (a single-screen desktop has no choice to make).
    if (info.hasPosition && info.hasSize &&
        !(info.x == monitor.left && info.y == monitor.top && info.width == monitor.width &&
          info.height == monitor.height)) {
        release();
        return false;
    }
    impl_->monitor = monitor;
    // The newest frame the stream holds is this start's first picture.
    impl_->seen = 0;
    return true;
}

void PortalSource::release() noexcept {
    releaseShare(impl_->share);
    impl_->monitor = MonitorRect{};
    impl_->seen = 0;
}

CaptureStatus PortalSource::acquire(uint32_t timeoutMs, FrameBuffer& frame) {
    if (!impl_->share) return CaptureStatus::notInitialized;
    switch (impl_->share->stream.waitFrame(impl_->seen, timeoutMs, frame)) {
        case PipeWireStream::Wait::frame:
            // A stream that changed size (a mode change) is a new session for the engine.
            if (frame.width != impl_->monitor.width || frame.height != impl_->monitor.height) {
                release();
                return CaptureStatus::accessLost;
            }
            return CaptureStatus::success;
        case PipeWireStream::Wait::timeout:
            return CaptureStatus::timeout;
        case PipeWireStream::Wait::lost:
            break;
    }
    release();
    return CaptureStatus::accessLost;
}

bool PortalSource::initialised() const {
    return impl_->share != nullptr;
}
int32_t PortalSource::width() const {
    return impl_->monitor.width;
}
int32_t PortalSource::height() const {
    return impl_->monitor.height;
}
int32_t PortalSource::originX() const {
    return impl_->monitor.left;
}
int32_t PortalSource::originY() const {
    return impl_->monitor.top;
}

}  // namespace quorvel::native::portal
