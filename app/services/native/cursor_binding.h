#pragma once

// Binding of rs_cursor_get_state and rs_cursor_get_shape (UI thread), and of
// rs_cursor_wait_change (any thread).

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <optional>

namespace quorvel {

class NativeLibraryLoader;

struct CursorState {
    int x = 0;
    int y = 0;
    bool visible = false;
    qint64 shapeId = 0;
};

struct CursorShape {
    QImage image;  // straight-alpha RGBA
    int hotX = 0;
    int hotY = 0;
};

class CursorBinding {
public:
    // 256 x 256 RGBA pixels: larger shapes are refused by the native side.
    static constexpr int kShapeCapacity = 262'144;

    // Throws NativeLibraryError when the library cannot be opened. available() is false when it
    // lacks rs_cursor_get_state.
    explicit CursorBinding(NativeLibraryLoader& loader);
    bool available() const { return getState_ != nullptr; }
    std::optional<CursorState> state() const;
    std::optional<CursorShape> shape() const;
    // The bound rs_cursor_wait_change (1 changed, 0 timed out, -1 no notices here; blocks up to
    // its argument in milliseconds), null without the export. Safe to call from any thread.
    using WaitFn = int32_t (*)(int32_t);
    WaitFn waitChange() const { return waitChange_; }

private:
    using StateFn = int32_t (*)(int32_t*, int32_t*, int32_t*, int64_t*);
    using ShapeFn = int32_t (*)(uint8_t*, int32_t, int32_t*, int32_t*, int32_t*, int32_t*);
    StateFn getState_ = nullptr;
    ShapeFn getShape_ = nullptr;
    WaitFn waitChange_ = nullptr;
};

}  // namespace quorvel
