// The "GDI" source on X11: a plain GetImage of the monitor rectangle of the root window on
// every call. The fallback for servers without MIT-SHM or DAMAGE (for example a remote
// display); it captures at once and never waits.
// Threading: used only by the capture thread (see capture_engine.h).
#include "linux/capture_backends.h"
#include "x11/capture_xcb.h"

namespace quorvel::native::x11 {

struct GetImageSource::Impl {
    Display display;
    MonitorRect monitor;
};

GetImageSource::GetImageSource() : impl_(std::make_unique<Impl>()) {}
GetImageSource::~GetImageSource() = default;

bool GetImageSource::init(const MonitorRect& monitor) {
    release();
    if (monitor.width <= 0 || monitor.height <= 0) return false;
    if (!impl_->display.open() || !impl_->display.hasBgrxPixels()) {
        release();
        return false;
    }
    impl_->monitor = monitor;
    return true;
}

void GetImageSource::release() noexcept {
    impl_->display.conn.reset();
    impl_->display.screen = nullptr;
    impl_->monitor = MonitorRect{};
}

CaptureStatus GetImageSource::grab(FrameBuffer& frame) {
    Display& d = impl_->display;
    const MonitorRect& m = impl_->monitor;
    if (!d || d.broken()) return CaptureStatus::failed;
    xcb_connection_t* c = d.conn.get();
    xcb_generic_error_t* rawError = nullptr;
    XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, d.root, static_cast<int16_t>(m.left),
                      static_cast<int16_t>(m.top), static_cast<uint16_t>(m.width),
                      static_cast<uint16_t>(m.height), ~0u),
        &rawError));
    XcbReply<xcb_generic_error_t> error(rawError);
    if (!reply) return CaptureStatus::failed;
    const size_t stride = static_cast<size_t>(m.width) * 4;
    if (static_cast<size_t>(xcb_get_image_data_length(reply.get())) <
        stride * static_cast<size_t>(m.height)) {
        return CaptureStatus::failed;
    }
    copyOpaque(xcb_get_image_data(reply.get()), stride, m.width, m.height, frame);
    return CaptureStatus::success;
}

int32_t GetImageSource::width() const {
    return impl_->monitor.width;
}
int32_t GetImageSource::height() const {
    return impl_->monitor.height;
}
int32_t GetImageSource::left() const {
    return impl_->monitor.left;
}
int32_t GetImageSource::top() const {
    return impl_->monitor.top;
}

}  // namespace quorvel::native::x11
