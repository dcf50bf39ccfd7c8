/*
 * Resolves the four rs_overlay_* exports through a shared loader and forwards overlay calls to
 * them, turning coordinates into floats and stroke ids into 64-bit keys. open() is the only way to
 * build one, and it yields null unless every export resolves, so the forwarding methods call their
 * pointers without checks.
 */
#include "services/native/screen_overlay_binding.h"

#include <QCryptographicHash>

#include <cstring>

#include "services/native/native_library_loader.h"

namespace quorvel {

std::unique_ptr<WindowsScreenOverlay> WindowsScreenOverlay::open(
    std::shared_ptr<NativeLibraryLoader> loaderPtr) {
    if (!loaderPtr) return nullptr;
    std::unique_ptr<WindowsScreenOverlay> overlay(new WindowsScreenOverlay());
    overlay->loader_ = std::move(loaderPtr);
    NativeLibraryLoader& loader = *overlay->loader_;
    try {
        // A resolve that throws NativeLibraryError and one that returns null both end in a null
        // result; the half-built overlay is dropped, and its hold on the loader with it.
        overlay->annotation_ = loader.resolveAs<AnnotationFn>("rs_overlay_annotation");
        if (!overlay->annotation_) return nullptr;
        overlay->setOrigin_ = loader.resolveAs<SetOriginFn>("rs_overlay_set_origin");
        overlay->cursor_ = loader.resolveAs<CursorFn>("rs_overlay_cursor");
        overlay->clear_ = loader.resolveAs<ClearFn>("rs_overlay_clear");
    } catch (const NativeLibraryError&) {
        return nullptr;
    }
    // The remaining three exports are checked only after the annotation export was found.
    if (!overlay->setOrigin_ || !overlay->cursor_ || !overlay->clear_) return nullptr;
    return overlay;
}

void WindowsScreenOverlay::setMonitorOrigin(int x, int y) const {
    setOrigin_(x, y);
}

void WindowsScreenOverlay::annotation(const AnnotationEvent& e) const {
    annotation_(static_cast<int32_t>(e.type), strokeKey(e.strokeId), static_cast<int32_t>(e.shape),
                static_cast<float>(e.x), static_cast<float>(e.y));
}

void WindowsScreenOverlay::guideCursor(int x, int y) const {
    cursor_(static_cast<float>(x), static_cast<float>(y));
}

void WindowsScreenOverlay::clear() const {
    clear_();
}

int64_t WindowsScreenOverlay::strokeKey(const QString& strokeId) {
    // The other side picks the ids: a cryptographic hash keeps it from steering two of its
    // strokes onto one key.
    const QByteArray digest =
        QCryptographicHash::hash(strokeId.toUtf8(), QCryptographicHash::Sha256);
    int64_t key = 0;
    // Only the first eight of the 32 digest bytes become the key, read in the host's byte order.
    std::memcpy(&key, digest.constData(), sizeof key);
    return key;
}

}  // namespace quorvel
