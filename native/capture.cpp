// rs_capture_* and rs_jpeg_free: thin C shims over the process-wide CaptureEngine.
#include "rs_capture.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "abi_guard.h"
#include "capture_engine.h"

using quorvel::native::CaptureEngine;
using quorvel::native::CaptureStatus;
using quorvel::native::guardStatus;
using quorvel::native::MonitorRect;

namespace {

// The status every frame export returns when its body throws, so an exception looks to the caller
// like an ordinary failure.
constexpr int kFailed = static_cast<int>(CaptureStatus::failed);

int32_t code(CaptureStatus status) {
    return static_cast<int32_t>(status);
}

}  // namespace

// Writes at most `capacity` monitors into whichever arrays are non-null, but always returns the
// full count, so a caller can pass capacity 0 first to learn the size. For example, 3 monitors and
// capacity 2 fill two entries and return 3. The index is just the position in enumeration order.
// Returns -1 on enumeration failure or an exception.
RS_API int32_t rs_capture_enumerate_monitors(int32_t* indices, int32_t* widths, int32_t* heights,
                                             int32_t* primaries, int32_t* lefts, int32_t* tops,
                                             int32_t capacity) {
    return guardStatus(-1, [&]() -> int32_t {
        std::vector<MonitorRect> monitors;
        if (!quorvel::native::enumerateMonitors(monitors)) return -1;
        // A negative capacity is clamped to 0, so nothing is written and only the count comes
        // back.
        const size_t n = std::min(monitors.size(), static_cast<size_t>(std::max(capacity, 0)));
        for (size_t i = 0; i < n; ++i) {
            const MonitorRect& m = monitors[i];
            if (indices) indices[i] = static_cast<int32_t>(i);
            if (widths) widths[i] = m.width;
            if (heights) heights[i] = m.height;
            if (primaries) primaries[i] = m.primary() ? 1 : 0;
            if (lefts) lefts[i] = m.left;
            if (tops) tops[i] = m.top;
        }
        return static_cast<int32_t>(monitors.size());
    });
}

// Selects desktop duplication on monitor `index`; the engine releases the screen-copy source
// first.
RS_API int32_t rs_capture_init(int32_t index) {
    return guardStatus(kFailed, [&] { return code(CaptureEngine::instance().init(index)); });
}

// Selects plain screen copy; the index is checked against a fresh enumeration inside the engine.
RS_API int32_t rs_capture_init_gdi(int32_t index) {
    return guardStatus(kFailed,
                       [&] { return code(CaptureEngine::instance().initScreenCopy(index)); });
}

RS_API int32_t rs_capture_get_frame(uint8_t* dst, int32_t capacity, int32_t* width, int32_t* height,
                                    uint32_t timeout_ms) {
    return guardStatus(kFailed, [&] {
        return code(CaptureEngine::instance().getFrame(dst, capacity, width, height, timeout_ms));
    });
}

RS_API int32_t rs_capture_get_frame_jpeg(int32_t quality, uint32_t timeout_ms, int32_t* width,
                                         int32_t* height, uint8_t** data, int32_t* length) {
    // The out-parameters are cleared before the guard, so even a throw leaves a null pointer and
    // zero length rather than stale values the caller might free.
    if (data) *data = nullptr;
    if (length) *length = 0;
    return guardStatus(kFailed, [&] {
        return code(CaptureEngine::instance().getFrameJpeg(quality, timeout_ms, width, height, data,
                                                           length));
    });
}

RS_API int32_t rs_capture_get_frame_delta(int32_t quality, uint32_t timeout_ms,
                                          int32_t force_keyframe, uint8_t** data, int32_t* length) {
    if (data) *data = nullptr;
    if (length) *length = 0;
    return guardStatus(kFailed, [&] {
        return code(CaptureEngine::instance().getFrameDelta(quality, timeout_ms,
                                                            force_keyframe != 0, data, length));
    });
}

// Uses free because handOver allocates with malloc; it pairs only with buffers returned by the
// JPEG and delta exports.
RS_API void rs_jpeg_free(uint8_t* data) {
    std::free(data);
}

// The getters cannot fail, but the first call of the process creates the session.
RS_API int32_t rs_capture_get_mode(void) {
    return guardStatus(0, [] { return CaptureEngine::instance().mode(); });
}
RS_API int32_t rs_capture_get_width(void) {
    return guardStatus(0, [] { return CaptureEngine::instance().width(); });
}
RS_API int32_t rs_capture_get_height(void) {
    return guardStatus(0, [] { return CaptureEngine::instance().height(); });
}
RS_API int32_t rs_capture_get_origin_x(void) {
    return guardStatus(0, [] { return CaptureEngine::instance().originX(); });
}
RS_API int32_t rs_capture_get_origin_y(void) {
    return guardStatus(0, [] { return CaptureEngine::instance().originY(); });
}

// Shutdown has nothing to report; the guard only swallows exceptions, and its value is discarded.
RS_API void rs_capture_shutdown(void) {
    guardStatus(0, [] {
        CaptureEngine::instance().shutdown();
        return 0;
    });
}

RS_API int32_t rs_capture_ask_consent(void) {
    // A failure of the asking itself is no refusal by the user.
    return guardStatus(RS_CONSENT_GIVEN, [] {
        return quorvel::native::askDesktopConsent() ? RS_CONSENT_GIVEN : RS_CONSENT_DECLINED;
    });
}
