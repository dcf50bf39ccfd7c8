// The platform side of the capture engine: monitor enumeration and the two sources.
// Implemented per platform (native/x11/capture_*.cpp, native/windows/capture_*.cpp); the
// engine (capture_engine.cpp) owns one of each and calls them from the capture thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "frame_buffer.h"
#include "rs_common.h"

namespace quorvel::native {

// One attached monitor in desktop coordinates.
struct MonitorRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
    // The primary monitor is the one whose top-left pixel is the desktop origin.
    bool primary() const { return left == 0 && top == 0; }
    friend bool operator==(const MonitorRect&, const MonitorRect&) = default;
};

// Fills `out` with the attached monitors in index order. false when the display service
// cannot be reached (the enumeration export then answers -1). Safe to call from any thread:
// it touches no capture state.
bool enumerateMonitors(std::vector<MonitorRect>& out);

// false only when the desktop asked its own user (a dialog of its own) and the user declined
// or did not answer; true where the desktop asks nobody. Blocks until answered; any thread.
bool askDesktopConsent();

// The frame exports' status codes by the names the app gives them too.
enum class CaptureStatus : int32_t {
    success = RS_OK,
    timeout = RS_NOTHING_NEW,  // no change within the time-out
    notInitialized = RS_NOT_INITIALISED,
    accessLost = RS_ACCESS_LOST,
    bufferTooSmall = RS_BUFFER_TOO_SMALL,
    failed = RS_FAILED,
};

// Event-driven source: waits for the next change of the monitor's image (up to a time-out)
// and copies it. Windows: DXGI desktop duplication. X11: MIT-SHM with DAMAGE.
class DuplicationSource {
public:
    DuplicationSource();
    ~DuplicationSource();
    DuplicationSource(const DuplicationSource&) = delete;
    DuplicationSource& operator=(const DuplicationSource&) = delete;

    // Releases any previous session, then starts on monitor `index`. false on failure (with
    // everything released).
    bool init(int32_t index);
    void release() noexcept;

    // success: a new image is in `frame` (width() x height()); timeout: no change within the
    // time-out; notInitialized: not started or lost earlier; accessLost: the session became
    // invalid just now (display or monitor layout change) and is released; failed.
    CaptureStatus acquire(uint32_t timeoutMs, FrameBuffer& frame);

    bool initialised() const;
    int32_t width() const;
    int32_t height() const;
    int32_t originX() const;
    int32_t originY() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Plain screen copy of one monitor rectangle, captured at once on every call.
// Windows: GDI BitBlt into a DIB section. X11: GetImage of the root window.
class ScreenCopySource {
public:
    ScreenCopySource();
    ~ScreenCopySource();
    ScreenCopySource(const ScreenCopySource&) = delete;
    ScreenCopySource& operator=(const ScreenCopySource&) = delete;

    bool init(const MonitorRect& monitor);
    void release() noexcept;

    // success or failed; never timeout or accessLost. Every pixel's alpha is 255.
    CaptureStatus grab(FrameBuffer& frame);

    int32_t width() const;
    int32_t height() const;
    int32_t left() const;
    int32_t top() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::native
