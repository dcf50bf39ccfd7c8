// The Linux frame sources behind DuplicationSource and ScreenCopySource (capture_linux.cpp
// picks one per display server and Wayland backend). Each has the shape of the class it stands
// behind; see capture_source.h for the meaning of every call. Used by the capture thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "capture_source.h"
#include "frame_buffer.h"

namespace quorvel::native::x11 {

bool enumerateMonitors(std::vector<MonitorRect>& out);

// MIT-SHM copies driven by DAMAGE.
class ShmDamageSource {
public:
    ShmDamageSource();
    ~ShmDamageSource();
    ShmDamageSource(const ShmDamageSource&) = delete;
    ShmDamageSource& operator=(const ShmDamageSource&) = delete;

    bool init(int32_t index);
    void release() noexcept;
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

// GetImage of the root window on every call.
class GetImageSource {
public:
    GetImageSource();
    ~GetImageSource();
    GetImageSource(const GetImageSource&) = delete;
    GetImageSource& operator=(const GetImageSource&) = delete;

    bool init(const MonitorRect& monitor);
    void release() noexcept;
    CaptureStatus grab(FrameBuffer& frame);
    int32_t width() const;
    int32_t height() const;
    int32_t left() const;
    int32_t top() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::native::x11

namespace quorvel::native::wayland {

// The compositor's outputs, in the order it announced them.
bool enumerateMonitors(std::vector<MonitorRect>& out);

// Copies of one output through the wlroots screen-copy protocol into shared memory. With
// damage, a copy waits until the compositor reports a change (the event-driven source);
// without, every call copies the next frame at once (the plain source).
class ScreencopySource {
public:
    ScreencopySource();
    ~ScreencopySource();
    ScreencopySource(const ScreencopySource&) = delete;
    ScreencopySource& operator=(const ScreencopySource&) = delete;

    bool init(const MonitorRect& monitor, bool withDamage);
    void release() noexcept;
    // success, timeout (with damage only), accessLost (the output went away or changed size),
    // failed.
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

}  // namespace quorvel::native::wayland

namespace quorvel::native::portal {

// Frames of the desktop portal's screen-cast stream of one monitor. init waits for the user's
// answer in the compositor's dialog (longer than a capture call usually takes).
class PortalSource {
public:
    PortalSource();
    ~PortalSource();
    PortalSource(const PortalSource&) = delete;
    PortalSource& operator=(const PortalSource&) = delete;

    bool init(const MonitorRect& monitor);
    void release() noexcept;
    // success, timeout (no change), notInitialized, accessLost (the session or the stream
    // ended, or the screen changed size).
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

}  // namespace quorvel::native::portal
