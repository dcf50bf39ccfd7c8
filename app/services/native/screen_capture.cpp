/*
 * Wraps the native screen capture engine. The constructor binds the raw capture exports as
 * required, and the JPEG and delta exports only together with rs_jpeg_free. initWithFallback()
 * tries the duplication backend, probes it for a frame and restarts it, or otherwise falls back to
 * screen copy. getFrame() and the encoded getters then read frames, each storing its status in
 * lastStatus_, and encoded buffers go back to the native side through takeNative(). shutdown()
 * ends the session.
 */
#include "services/native/screen_capture.h"

#include "services/native/native_library_loader.h"

#include "rs_capture.h"

#include <QElapsedTimer>

#include <array>

namespace quorvel {

// The backend enum values are used as the native mode numbers, so the build fails if the two drift
// apart.
static_assert(int(CaptureBackend::none) == RS_MODE_NONE &&
              int(CaptureBackend::dxgi) == RS_MODE_DUPLICATION &&
              int(CaptureBackend::gdi) == RS_MODE_SCREEN_COPY);

CaptureStatus captureStatusFromInt(int value) {
    switch (value) {
        case RS_OK:
            return CaptureStatus::success;
        case RS_NOTHING_NEW:
            return CaptureStatus::timeout;
        case RS_NOT_INITIALISED:
            return CaptureStatus::notInitialized;
        case RS_ACCESS_LOST:
            return CaptureStatus::accessLost;
        case RS_BUFFER_TOO_SMALL:
            return CaptureStatus::bufferTooSmall;
        // Any code not listed, negative ones included, becomes failed.
        default:
            return CaptureStatus::failed;
    }
}

QString MonitorInfo::toString() const {
    return QStringLiteral("MonitorInfo(index: %1, %2x%3, primary: %4)")
        .arg(index)
        .arg(width)
        .arg(height)
        .arg(primary ? QStringLiteral("true") : QStringLiteral("false"));
}

ScreenCapture::ScreenCapture(NativeLibraryLoader& loader) {
    enumerate_ = loader.requireAs<EnumerateFn>("rs_capture_enumerate_monitors");
    init_ = loader.requireAs<InitFn>("rs_capture_init");
    initGdi_ = loader.requireAs<InitFn>("rs_capture_init_gdi");
    getMode_ = loader.requireAs<IntFn>("rs_capture_get_mode");
    getFrame_ = loader.requireAs<GetFrameFn>("rs_capture_get_frame");
    getWidth_ = loader.requireAs<IntFn>("rs_capture_get_width");
    getHeight_ = loader.requireAs<IntFn>("rs_capture_get_height");
    getOriginX_ = loader.requireAs<IntFn>("rs_capture_get_origin_x");
    getOriginY_ = loader.requireAs<IntFn>("rs_capture_get_origin_y");
    shutdown_ = loader.requireAs<VoidFn>("rs_capture_shutdown");
    // The encoded paths only with the matching free function: a buffer we cannot free is
    // worse than the slower raw path.
    auto jpeg = loader.resolveAs<JpegFn>("rs_capture_get_frame_jpeg");
    auto jpegFree = loader.resolveAs<FreeFn>("rs_jpeg_free");
    if (jpeg && jpegFree) {
        frameJpeg_ = jpeg;
        jpegFree_ = jpegFree;
        // The delta export is bound only with the JPEG pair because its buffers are also freed
        // through jpegFree_.
        frameDelta_ = loader.resolveAs<DeltaFn>("rs_capture_get_frame_delta");
    }
}

QList<MonitorInfo> ScreenCapture::enumerateMonitors() const {
    std::array<int32_t, kMaxMonitors> idx{}, w{}, h{}, primary{}, left{}, top{};
    const int32_t total = enumerate_(idx.data(), w.data(), h.data(), primary.data(), left.data(),
                                     top.data(), kMaxMonitors);
    QList<MonitorInfo> out;
    // The native side may report more monitors than kMaxMonitors; the clamp keeps reads inside the
    // arrays, and a negative total gives an empty list.
    for (int i = 0; i < std::min<int>(total, kMaxMonitors); ++i)
        out.append(MonitorInfo{idx[i], w[i], h[i], primary[i] != 0});
    return out;
}

CaptureStatus ScreenCapture::init(int monitor) {
    return captureStatusFromInt(init_(monitor));
}

CaptureStatus ScreenCapture::initGdi(int monitor) {
    return captureStatusFromInt(initGdi_(monitor));
}

CaptureBackend ScreenCapture::initWithFallback(int monitor) {
    if (init(monitor) == CaptureStatus::success) {
        QElapsedTimer since;
        since.start();
        // Keeps asking for frames for up to kProbeWindow; a backend that starts but delivers
        // nothing within it falls through to screen copy.
        while (since.elapsed() < kProbeWindow.count()) {
            if (getFrame(kProbeFrameTimeout)) {
                // A fresh start clears the engine's has-frame state, so the first real frame
                // after this is a full picture.
                if (init(monitor) == CaptureStatus::success) {
                    lastStatus_ = CaptureStatus::success;
                    return CaptureBackend::dxgi;
                }
                // A failed restart abandons duplication and tries screen copy.
                break;
            }
        }
    }
    if (initGdi(monitor) == CaptureStatus::success) {
        lastStatus_ = CaptureStatus::success;
        return CaptureBackend::gdi;
    }
    return CaptureBackend::none;
}

std::optional<CapturedFrame> ScreenCapture::getFrame(std::chrono::milliseconds timeout) {
    // The size is asked on every call, so a resolution change is picked up here.
    const int width = getWidth_();
    const int height = getHeight_();
    if (width <= 0 || height <= 0) return std::nullopt;
    const qsizetype capacity = qsizetype(width) * height * 4;
    // The buffer only grows: 1920 x 1080 needs 8,294,400 bytes, and a later 1280 x 720 frame
    // reuses that buffer.
    if (capacity > pixelCapacity_) {
        pixelBuffer_ = std::make_unique<uint8_t[]>(size_t(capacity));
        pixelCapacity_ = capacity;
    }
    int32_t outW = 0, outH = 0;
    lastStatus_ = captureStatusFromInt(
        getFrame_(pixelBuffer_.get(), int32_t(capacity), &outW, &outH, uint32_t(timeout.count())));
    // The size the native side reports must fit what was handed to it, so the copy never reads
    // past the buffer.
    if (lastStatus_ != CaptureStatus::success || outW <= 0 || outH <= 0 ||
        qsizetype(outW) * outH * 4 > capacity)
        return std::nullopt;
    CapturedFrame frame;
    frame.width = outW;
    frame.height = outH;
    frame.pixels =
        QByteArray(reinterpret_cast<const char*>(pixelBuffer_.get()), qsizetype(outW) * outH * 4);
    return frame;
}

std::optional<QByteArray> ScreenCapture::takeNative(int status, uint8_t* data, int32_t length) {
    // The native buffer is freed on every path, the copy is made before.
    struct Release {
        FreeFn free;
        uint8_t* data;
        ~Release() {
            if (data) free(data);
        }
    } release{jpegFree_, data};
    // The returned QByteArray is built before release's destructor runs, so the copy is complete
    // when the buffer is freed; a null pointer is not freed.
    lastStatus_ = captureStatusFromInt(status);
    if (lastStatus_ != CaptureStatus::success || !data || length < 1) return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(data), length);
}

std::optional<QByteArray> ScreenCapture::getFrameJpeg(int quality) {
    // Without the JPEG pair this returns nothing and leaves lastStatus_ unchanged.
    if (!frameJpeg_) return std::nullopt;
    int32_t w = 0, h = 0, length = 0;
    uint8_t* data = nullptr;
    const int status = frameJpeg_(quality, 100, &w, &h, &data, &length);
    return takeNative(status, data, length);
}

std::optional<QByteArray> ScreenCapture::getFrameDelta(bool keyframe, int quality,
                                                       std::chrono::milliseconds timeout) {
    if (!frameDelta_) return std::nullopt;
    int32_t length = 0;
    uint8_t* data = nullptr;
    // keyframe crosses as 1 or 0, and the timeout crosses as unsigned milliseconds.
    const int status =
        frameDelta_(quality, uint32_t(timeout.count()), keyframe ? 1 : 0, &data, &length);
    return takeNative(status, data, length);
}

int ScreenCapture::originX() const {
    return getOriginX_();
}

int ScreenCapture::originY() const {
    return getOriginY_();
}

void ScreenCapture::shutdown() {
    shutdown_();
    // After shutdown the status reads notInitialized until the next frame call sets it.
    lastStatus_ = CaptureStatus::notInitialized;
}

}  // namespace quorvel
