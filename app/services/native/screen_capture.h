#pragma once

// Binding of the rs_capture_* exports for the capture worker: integer results mapped to
// CaptureStatus, native out-buffers owned per call, and the source choice (the event-driven
// "duplication" source first, the plain screen copy as the fallback).
//
// Threads: one instance per thread, and only one instance may capture at a time in a process
// (the native engine has no locks): the one inside the capture worker. enumerateMonitors()
// touches no capture state and may be called from a short-lived instance elsewhere.

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace quorvel {

class NativeLibraryLoader;

// The native library's frame status codes; any code it does not name is `failed`.
enum class CaptureStatus { success, timeout, notInitialized, accessLost, bufferTooSmall, failed };
// The capture modes of the native library, in the same numbering. The names say the Windows
// sources; on X11 `dxgi` is the SHM/DAMAGE duplication and `gdi` the GetImage screen copy.
enum class CaptureBackend { none = 0, dxgi = 1, gdi = 2 };

// The one place where the library's integer codes become CaptureStatus.
CaptureStatus captureStatusFromInt(int value);

struct MonitorInfo {
    int index = 0;
    int width = 0;
    int height = 0;
    bool primary = false;
    // "MonitorInfo(index: 1, 1280x1024, primary: false)"
    QString toString() const;
};

struct CapturedFrame {
    int width = 0;
    int height = 0;
    QByteArray pixels;  // width x height x 4, B G R A, top-down
};

class ScreenCapture {
public:
    static constexpr int kMaxMonitors = 16;
    static constexpr std::chrono::milliseconds kProbeWindow{1500};
    static constexpr std::chrono::milliseconds kProbeFrameTimeout{250};

    // Opens the library through `loader` (which must outlive this object) and binds the
    // exports. Throws NativeLibraryError when the library or a required export is missing.
    explicit ScreenCapture(NativeLibraryLoader& loader);

    QList<MonitorInfo> enumerateMonitors() const;
    // The desktop origins that go with enumerateMonitors() (not part of MonitorInfo).
    CaptureStatus init(int monitor);
    // The screen-copy source (GDI on Windows, GetImage on X11).
    CaptureStatus initGdi(int monitor);
    // Duplication first, probed for a first frame for up to 1.5 s; the screen copy otherwise.
    CaptureBackend initWithFallback(int monitor);

    std::optional<CapturedFrame> getFrame(std::chrono::milliseconds timeout);
    std::optional<QByteArray> getFrameJpeg(int quality);
    std::optional<QByteArray> getFrameDelta(bool keyframe, int quality,
                                            std::chrono::milliseconds timeout);
    int originX() const;
    int originY() const;
    void shutdown();

    CaptureStatus lastStatus() const { return lastStatus_; }
    bool hasJpeg() const { return frameJpeg_ != nullptr; }
    bool hasDelta() const { return frameDelta_ != nullptr; }

private:
    using EnumerateFn = int32_t (*)(int32_t*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*,
                                    int32_t);
    using InitFn = int32_t (*)(int32_t);
    using IntFn = int32_t (*)();
    using GetFrameFn = int32_t (*)(uint8_t*, int32_t, int32_t*, int32_t*, uint32_t);
    using JpegFn = int32_t (*)(int32_t, uint32_t, int32_t*, int32_t*, uint8_t**, int32_t*);
    using DeltaFn = int32_t (*)(int32_t, uint32_t, int32_t, uint8_t**, int32_t*);
    using FreeFn = void (*)(uint8_t*);
    using VoidFn = void (*)();

    std::optional<QByteArray> takeNative(int status, uint8_t* data, int32_t length);

    EnumerateFn enumerate_ = nullptr;
    InitFn init_ = nullptr;
    InitFn initGdi_ = nullptr;
    IntFn getMode_ = nullptr;
    GetFrameFn getFrame_ = nullptr;
    IntFn getWidth_ = nullptr;
    IntFn getHeight_ = nullptr;
    IntFn getOriginX_ = nullptr;
    IntFn getOriginY_ = nullptr;
    VoidFn shutdown_ = nullptr;
    JpegFn frameJpeg_ = nullptr;
    FreeFn jpegFree_ = nullptr;
    DeltaFn frameDelta_ = nullptr;
    CaptureStatus lastStatus_ = CaptureStatus::notInitialized;
    // Reused between getFrame() calls: a steady stream allocates nothing per frame.
    std::unique_ptr<uint8_t[]> pixelBuffer_;
    qsizetype pixelCapacity_ = 0;
};

// The name the rest of the system knows this binding by (it binds the X11 library alike).
using WindowsScreenCapture = ScreenCapture;

}  // namespace quorvel
