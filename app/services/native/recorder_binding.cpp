/*
 * Binds the three recorder exports, all of them required, and maps each native return of exactly 1
 * to true.
 */
#include "services/native/recorder_binding.h"

#include "services/native/native_library_loader.h"

namespace quorvel {

RecorderBinding::RecorderBinding(NativeLibraryLoader& loader) {
    start_ = loader.requireAs<StartFn>("rs_rec_start");
    write_ = loader.requireAs<WriteFn>("rs_rec_write_frame");
    stop_ = loader.requireAs<StopFn>("rs_rec_stop");
}

bool RecorderBinding::start(const QString& path, int width, int height, int fps) const {
    // QString's storage is NUL-terminated UTF-16.
    return start_(reinterpret_cast<const uint16_t*>(path.utf16()), width, height, fps) == 1;
}

bool RecorderBinding::writeFrame(const QImage& frame, qint64 time) const {
    // The native side gets only width and height, so it reads rows packed at width x 4 bytes; a
    // padded or differently formatted image is refused. For example, 1366 wide needs bytesPerLine
    // of 5464.
    if (frame.format() != QImage::Format_RGB32 || frame.bytesPerLine() != frame.width() * 4)
        return false;
    return write_(frame.constBits(), frame.width(), frame.height(), time) == 1;
}

bool RecorderBinding::stop() const {
    return stop_() == 1;
}

}  // namespace quorvel
