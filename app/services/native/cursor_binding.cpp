/*
 * Wraps the native cursor exports. The constructor binds the state export first and binds the
 * shape and wait exports only when it exists. state() and shape() turn the out-parameters into
 * optional values, giving nothing when an export is unbound or the native call returns 0.
 */
#include "services/native/cursor_binding.h"

#include "services/native/native_library_loader.h"

#include <vector>

namespace quorvel {

CursorBinding::CursorBinding(NativeLibraryLoader& loader) {
    getState_ = loader.resolveAs<StateFn>("rs_cursor_get_state");
    if (!getState_) return;
    getShape_ = loader.resolveAs<ShapeFn>("rs_cursor_get_shape");
    waitChange_ = loader.resolveAs<WaitFn>("rs_cursor_wait_change");
}

std::optional<CursorState> CursorBinding::state() const {
    if (!getState_) return std::nullopt;
    int32_t x = 0, y = 0, visible = 0;
    int64_t handle = 0;
    // A zero return means no state, and the out-values are then dropped.
    if (getState_(&x, &y, &visible, &handle) == 0) return std::nullopt;
    return CursorState{x, y, visible != 0, handle};
}

std::optional<CursorShape> CursorBinding::shape() const {
    if (!getShape_) return std::nullopt;
    // Allocated per call: shapes change rarely and are read once per new id.
    std::vector<uint8_t> buffer(kShapeCapacity);
    int32_t w = 0, h = 0, hx = 0, hy = 0;
    if (getShape_(buffer.data(), kShapeCapacity, &w, &h, &hx, &hy) == 0) return std::nullopt;
    // Rejects sizes the buffer cannot hold, with qint64 so the product cannot overflow int; 256 x
    // 256 gives exactly 262,144 bytes and fits, while 257 x 256 is refused.
    if (w <= 0 || h <= 0 || qint64(w) * h * 4 > kShapeCapacity) return std::nullopt;
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int row = 0; row < h; ++row)
        std::memcpy(image.scanLine(row), buffer.data() + qsizetype(row) * w * 4, size_t(w) * 4);
    return CursorShape{std::move(image), hx, hy};
}

}  // namespace quorvel
