// The process-wide capture session behind the rs_capture_* exports: the active source
// (mode), the frame buffer, the delta encoder and the JPEG encoder.
//
// Threading: no locks. Every call comes from one thread at a time (the app's capture
// worker); the state is shared by the whole process, so a second caller would share the
// session. Only enumerateMonitors touches no session state.
#pragma once

#include <cstdint>
#include <memory>

#include "byte_buffer.h"
#include "capture_source.h"
#include "delta_encoder.h"
#include "frame_buffer.h"
#include "jpeg_encoder.h"
#include "rs_capture.h"

namespace quorvel::native {

class CaptureEngine {
public:
    // The one session of the process. Created on first use and never destroyed, so a call
    // during process exit never meets a destroyed session.
    static CaptureEngine& instance();

    enum Mode : int32_t {
        none = RS_MODE_NONE,
        duplication = RS_MODE_DUPLICATION,
        screenCopy = RS_MODE_SCREEN_COPY,
    };

    CaptureStatus init(int32_t index);
    CaptureStatus initScreenCopy(int32_t index);
    void shutdown() noexcept;

    CaptureStatus getFrame(uint8_t* dst, int32_t capacity, int32_t* width, int32_t* height,
                           uint32_t timeoutMs);
    CaptureStatus getFrameJpeg(int32_t quality, uint32_t timeoutMs, int32_t* width, int32_t* height,
                               uint8_t** data, int32_t* length);
    CaptureStatus getFrameDelta(int32_t quality, uint32_t timeoutMs, bool forceKeyframe,
                                uint8_t** data, int32_t* length);

    int32_t mode() const { return mode_; }
    int32_t width() const;
    int32_t height() const;
    int32_t originX() const;
    int32_t originY() const;

private:
    CaptureEngine() = default;

    // Captures into frame_ from the active source, without the overlay window's pixels.
    CaptureStatus capture(uint32_t timeoutMs);
    // Where the screen shows the overlay window (X11 has no way to leave a window out of a
    // capture), frame_ gets the pixels of the last clean frame instead: the picture under a
    // drawing holds still while the drawing shows.
    void leaveOutOverlay();
    void keepClean();
    JpegEncoder& jpeg();

    int32_t mode_ = none;
    FrameBuffer frame_;
    FrameBuffer clean_;  // the last frame as sent, kept only once the overlay has been used
    DuplicationSource duplication_;
    ScreenCopySource screenCopy_;
    DeltaEncoder delta_;
    std::unique_ptr<JpegEncoder> jpeg_;
    ByteBuffer encoded_;
};

// Copies `bytes` into a buffer from the C run-time allocator (released by rs_jpeg_free).
// false when the allocation fails or the size does not fit the int32 length.
bool handOver(const ByteBuffer& bytes, uint8_t** data, int32_t* length);

}  // namespace quorvel::native
