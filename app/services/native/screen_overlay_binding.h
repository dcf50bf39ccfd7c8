#pragma once

// Binding of the native screen overlay (rs_overlay_*): the host's window that shows the
// controller's drawings and guide cursor over the shared monitor. Named after the platform the
// system was first written for; the library provides it on X11 as well.
//
// Threads: the UI thread (the exports only hand the work to the overlay's own thread).

#include <QString>

#include <cstdint>
#include <memory>

#include "models/annotation_event.h"

namespace quorvel {

class NativeLibraryLoader;

class WindowsScreenOverlay {
public:
    // None when the library cannot be loaded or lacks rs_overlay_annotation (too old). The
    // overlay keeps the loader (and so the library) for its life.
    static std::unique_ptr<WindowsScreenOverlay> open(std::shared_ptr<NativeLibraryLoader> loader);

    void setMonitorOrigin(int x, int y) const;
    void annotation(const AnnotationEvent& event) const;
    void guideCursor(int x, int y) const;
    void clear() const;

    // The stroke key the native side files a stroke under: a stable 64-bit hash of its id.
    static int64_t strokeKey(const QString& strokeId);

private:
    using SetOriginFn = int32_t (*)(int32_t, int32_t);
    using AnnotationFn = void (*)(int32_t, int64_t, int32_t, float, float);
    using CursorFn = void (*)(float, float);
    using ClearFn = void (*)();
    WindowsScreenOverlay() = default;

    std::shared_ptr<NativeLibraryLoader> loader_;
    SetOriginFn setOrigin_ = nullptr;
    AnnotationFn annotation_ = nullptr;
    CursorFn cursor_ = nullptr;
    ClearFn clear_ = nullptr;
};

}  // namespace quorvel
