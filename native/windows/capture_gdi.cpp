// The GDI source on Windows: BitBlt of the monitor rectangle from the screen DC into a
// top-down 32-bit DIB section (with CAPTUREBLT so layered windows are included).
// Threading: used only by the capture thread (see capture_engine.h).
#include <windows.h>

#include "capture_source.h"
#include "top_down_dib.h"

namespace quorvel::native {

struct ScreenCopySource::Impl {
    HDC screen = nullptr;
    HDC memory = nullptr;
    HBITMAP dib = nullptr;
    // The bitmap that the DIB displaced in the memory DC. It is selected back before the DIB is
    // deleted, since a bitmap still selected into a DC is not deleted.
    HGDIOBJ replaced = nullptr;
    void* bits = nullptr;
    MonitorRect monitor;

    void release() noexcept {
        if (memory && replaced) SelectObject(memory, replaced);
        if (dib) DeleteObject(dib);
        if (memory) DeleteDC(memory);
        if (screen) ReleaseDC(nullptr, screen);
        screen = memory = nullptr;
        dib = nullptr;
        replaced = nullptr;
        bits = nullptr;
        monitor = MonitorRect{};
    }

    bool start(const MonitorRect& m) {
        // On failure the handles already created stay in place; init() releases them.
        if (m.width <= 0 || m.height <= 0) return false;
        screen = GetDC(nullptr);
        if (!screen) return false;
        memory = CreateCompatibleDC(screen);
        if (!memory) return false;
        BITMAPINFO info = topDownDib32(m.width, m.height);
        dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (!dib || !bits) return false;
        replaced = SelectObject(memory, dib);
        // SelectObject reports failure as null or HGDI_ERROR. replaced is cleared then, so
        // release() does not select an invalid handle back.
        if (!replaced || replaced == HGDI_ERROR) {
            replaced = nullptr;
            return false;
        }
        monitor = m;
        return true;
    }
};

ScreenCopySource::ScreenCopySource() : impl_(std::make_unique<Impl>()) {}
ScreenCopySource::~ScreenCopySource() {
    release();
}

bool ScreenCopySource::init(const MonitorRect& monitor) {
    release();
    if (impl_->start(monitor)) return true;
    release();
    return false;
}

void ScreenCopySource::release() noexcept {
    impl_->release();
}

CaptureStatus ScreenCopySource::grab(FrameBuffer& frame) {
    Impl& s = *impl_;
    // Calling grab before a successful init() returns failed.
    if (!s.screen || !s.memory || !s.dib || !s.bits) return CaptureStatus::failed;
    const MonitorRect& m = s.monitor;
    if (!BitBlt(s.memory, 0, 0, m.width, m.height, s.screen, m.left, m.top, SRCCOPY | CAPTUREBLT)) {
        return CaptureStatus::failed;
    }
    // GdiFlush runs any batched GDI work, so the blit has written the DIB bits before they are
    // read.
    GdiFlush();
    // The stride is width × 4 because rows of a 32-bit DIB need no padding.
    copyOpaque(static_cast<const uint8_t*>(s.bits), static_cast<size_t>(m.width) * 4, m.width,
               m.height, frame);
    return CaptureStatus::success;
}

int32_t ScreenCopySource::width() const {
    return impl_->monitor.width;
}
int32_t ScreenCopySource::height() const {
    return impl_->monitor.height;
}
int32_t ScreenCopySource::left() const {
    return impl_->monitor.left;
}
int32_t ScreenCopySource::top() const {
    return impl_->monitor.top;
}

}  // namespace quorvel::native
