/*
 * Runs the one capture session. init and initScreenCopy pick one of two sources, release the other
 * and make the next delta packet a full frame. Every get* call goes through capture(), which fills
 * frame_ from the active source; once overlay coverage is armed, it also patches the overlay's
 * pixels from clean_ and then refreshes clean_. getFrame copies the raw 4-byte-per-pixel frame
 * into the caller's buffer, getFrameJpeg encodes the whole frame, and getFrameDelta hands the
 * frame to DeltaEncoder. Both encoded paths reuse encoded_ and a JPEG encoder built on first use,
 * and return a malloc'd copy through handOver.
 */
#include "capture_engine.h"

#include "overlay_coverage.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace quorvel::native {

CaptureEngine& CaptureEngine::instance() {
    static CaptureEngine* engine = new CaptureEngine();
    return *engine;
}

JpegEncoder& CaptureEngine::jpeg() {
    // Built on the first encode, so a session that only uses getFrame never creates an encoder.
    if (!jpeg_) jpeg_ = createJpegEncoder();
    return *jpeg_;
}

CaptureStatus CaptureEngine::init(int32_t index) {
    // The other source is released first, so a failed init leaves mode none with nothing running.
    // The full-frame request exists because the delta reference describes the previous source's
    // picture.
    screenCopy_.release();
    delta_.requestFullFrame();
    mode_ = none;
    // On failure mode_ stays none, and later frame calls answer notInitialized.
    if (!duplication_.init(index)) return CaptureStatus::failed;
    mode_ = duplication;
    return CaptureStatus::success;
}

CaptureStatus CaptureEngine::initScreenCopy(int32_t index) {
    duplication_.release();
    delta_.requestFullFrame();
    mode_ = none;
    std::vector<MonitorRect> monitors;
    // A bad index or a failed enumeration also releases screenCopy_, leaving no source active.
    if (!enumerateMonitors(monitors) || index < 0 ||
        static_cast<size_t>(index) >= monitors.size()) {
        screenCopy_.release();
        return CaptureStatus::failed;
    }
    if (!screenCopy_.init(monitors[static_cast<size_t>(index)])) return CaptureStatus::failed;
    mode_ = screenCopy;
    return CaptureStatus::success;
}

void CaptureEngine::shutdown() noexcept {
    duplication_.release();
    screenCopy_.release();
    mode_ = none;
    // Whatever source starts next, its first delta packet is a keyframe.
    delta_.requestFullFrame();
}

int32_t CaptureEngine::width() const {
    // With mode none these getters fall through to the duplication source's values.
    return mode_ == screenCopy ? screenCopy_.width() : duplication_.width();
}
int32_t CaptureEngine::height() const {
    return mode_ == screenCopy ? screenCopy_.height() : duplication_.height();
}
int32_t CaptureEngine::originX() const {
    return mode_ == screenCopy ? screenCopy_.left() : duplication_.originX();
}
int32_t CaptureEngine::originY() const {
    return mode_ == screenCopy ? screenCopy_.top() : duplication_.originY();
}

CaptureStatus CaptureEngine::capture(uint32_t timeoutMs) {
    // Before the overlay first showed anything the last frame is clean: keep it as the picture
    // that covered pixels are restored from.
    if (overlayCoverageArmed() && !clean_.holds(frame_.width, frame_.height) &&
        frame_.holds(frame_.width, frame_.height)) {
        // This also re-seeds clean_ when the frame size changes, because clean_ then no longer
        // holds the current size.
        keepClean();
    }
    // Stays notInitialized when mode_ is none, since the switch takes neither branch.
    CaptureStatus status = CaptureStatus::notInitialized;
    switch (mode_) {
        case duplication:
            status = duplication_.acquire(timeoutMs, frame_);
            break;
        case screenCopy:
            status = screenCopy_.grab(frame_);
            break;
        default:
            break;
    }
    // Runs only after a successful grab; on timeout frame_ keeps the previous image, which was
    // already patched.
    if (status == CaptureStatus::success && overlayCoverageArmed()) leaveOutOverlay();
    return status;
}

void CaptureEngine::keepClean() {
    // The size_t casts keep the product from overflowing int32; for example, 1920x1080 gives
    // 8,294,400 bytes.
    const size_t bytes = static_cast<size_t>(frame_.width) * static_cast<size_t>(frame_.height) * 4;
    std::memcpy(clean_.prepare(frame_.width, frame_.height), frame_.bytes.data(), bytes);
    clean_.commit(frame_.width, frame_.height);
}

void CaptureEngine::leaveOutOverlay() {
    // Taken after the grab: it holds every pixel the overlay may have shown during it.
    const OverlayCoverage coverage = takeOverlayCoverage();
    // Covered pixels are restored only when clean_ matches the frame size; otherwise the frame is
    // sent as grabbed.
    if (!coverage.empty() && clean_.holds(frame_.width, frame_.height)) {
        restoreCoveredPixels(coverage, originX(), originY(), frame_.width, frame_.height,
                             clean_.bytes.data(), frame_.bytes.data());
    }
    // Refreshed after the restore, so clean_ follows the latest frame with the overlay removed,
    // and the next covered area is restored from it.
    keepClean();
}

CaptureStatus CaptureEngine::getFrame(uint8_t* dst, int32_t capacity, int32_t* width,
                                      int32_t* height, uint32_t timeoutMs) {
    // Sized from the source before capturing, in int64 so large sizes cannot wrap. With mode none,
    // needed is 0, the check is skipped and capture() returns notInitialized.
    const int64_t needed = static_cast<int64_t>(this->width()) * this->height() * 4;
    if (needed > 0 && capacity < needed) return CaptureStatus::bufferTooSmall;
    // A null dst is rejected only while a source is active.
    if (mode_ != none && !dst) return CaptureStatus::failed;
    const CaptureStatus status = capture(timeoutMs);
    if (status != CaptureStatus::success) return status;
    // The source delivers the size checked above; the check here only guards the
    // caller's buffer should that ever differ.
    const int32_t w = frame_.width;
    const int32_t h = frame_.height;
    const int64_t bytes = static_cast<int64_t>(w) * h * 4;
    if (bytes > capacity) return CaptureStatus::bufferTooSmall;
    std::memcpy(dst, frame_.bytes.data(), static_cast<size_t>(bytes));
    if (width) *width = w;
    if (height) *height = h;
    return CaptureStatus::success;
}

CaptureStatus CaptureEngine::getFrameJpeg(int32_t quality, uint32_t timeoutMs, int32_t* width,
                                          int32_t* height, uint8_t** data, int32_t* length) {
    if (data) *data = nullptr;
    if (length) *length = 0;
    // Both out-pointers are required, since the result can only be returned through them.
    if (!data || !length) return CaptureStatus::failed;
    const CaptureStatus status = capture(timeoutMs);
    if (status != CaptureStatus::success) return status;
    const int32_t w = frame_.width;
    const int32_t h = frame_.height;
    JpegEncoder& encoder = jpeg();
    {
        // encode appends to its output (the delta path relies on that to place tiles after the
        // packet header), so encoded_ is emptied first. The batch lives only for the encode.
        JpegBatch batch(encoder);
        encoded_.clear();
        if (!batch.ok() ||
            !encoder.encode(frame_.bytes.data(), w, h, w * 4, quality, false, encoded_)) {
            return CaptureStatus::failed;
        }
    }
    if (!handOver(encoded_, data, length)) return CaptureStatus::failed;
    if (width) *width = w;
    if (height) *height = h;
    return CaptureStatus::success;
}

CaptureStatus CaptureEngine::getFrameDelta(int32_t quality, uint32_t timeoutMs, bool forceKeyframe,
                                           uint8_t** data, int32_t* length) {
    if (data) *data = nullptr;
    if (length) *length = 0;
    if (!data || !length) return CaptureStatus::failed;
    // The keyframe request is recorded before the mode check, so it survives a call made while
    // uninitialised.
    if (forceKeyframe) delta_.requestFullFrame();
    if (mode_ == none) return CaptureStatus::notInitialized;

    CaptureStatus status = capture(timeoutMs);
    int32_t w = frame_.width;
    int32_t h = frame_.height;
    if (status == CaptureStatus::timeout) {
        // A timeout with no keyframe owed is passed straight up.
        if (!delta_.fullFramePending()) return status;
        // A keyframe is owed although nothing changed: send the last image again, but only
        // one that was captured at the active source's size.
        w = this->width();
        h = this->height();
        if (!frame_.holds(w, h)) return CaptureStatus::timeout;
    } else if (status != CaptureStatus::success) {
        return status;
    }

    if (!delta_.encode(frame_.bytes.data(), w, h, quality, jpeg(), encoded_))
        return CaptureStatus::failed;
    // Empty output means DeltaEncoder found no changed tiles (it returns true with nothing
    // written), so this is reported as nothing new.
    if (encoded_.empty()) return CaptureStatus::timeout;
    if (!handOver(encoded_, data, length)) return CaptureStatus::failed;
    return CaptureStatus::success;
}

bool handOver(const ByteBuffer& bytes, uint8_t** data, int32_t* length) {
    // The empty case matters: handOver never returns a zero-length allocation, and the int32 limit
    // keeps the length representable.
    if (bytes.empty() || bytes.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        return false;
    // Allocated with malloc so that rs_jpeg_free's free releases it.
    auto* copy = static_cast<uint8_t*>(std::malloc(bytes.size()));
    if (!copy) return false;
    std::memcpy(copy, bytes.data(), bytes.size());
    *data = copy;
    *length = static_cast<int32_t>(bytes.size());
    return true;
}

}  // namespace quorvel::native
