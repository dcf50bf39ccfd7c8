// rs_cursor_*: C shims over the platform cursor reader.
#include "rs_cursor.h"

#include "abi_guard.h"
#include "cursor_backend.h"

using quorvel::native::CursorShape;
using quorvel::native::CursorState;
using quorvel::native::guardBool;
using quorvel::native::guardStatus;

// All four out-pointers are required; none is written when reading fails.
RS_API int32_t rs_cursor_get_state(int32_t* x, int32_t* y, int32_t* visible, int64_t* handle) {
    return guardBool([&] {
        if (!x || !y || !visible || !handle) return false;
        CursorState state;
        if (!quorvel::native::readCursorState(state)) return false;
        *x = state.x;
        *y = state.y;
        *visible = state.visible ? 1 : 0;
        *handle = state.handle;
        return true;
    });
}

RS_API int32_t rs_cursor_wait_change(int32_t timeout_ms) {
    // A negative time-out is rejected before the backend is reached. -1 also covers "no change
    // notices" and an exception.
    if (timeout_ms < 0) return -1;
    return guardStatus(-1, [&] { return quorvel::native::waitCursorChange(timeout_ms); });
}

RS_API int32_t rs_cursor_get_shape(uint8_t* rgba, int32_t capacity, int32_t* width, int32_t* height,
                                   int32_t* hotspot_x, int32_t* hotspot_y) {
    return guardBool([&] {
        // The capacity must be positive; the backend checks it against width*height*4 and writes
        // nothing when it is too small.
        if (!rgba || !width || !height || !hotspot_x || !hotspot_y || capacity <= 0) return false;
        CursorShape shape;
        if (!quorvel::native::readCursorShape(rgba, capacity, shape)) return false;
        *width = shape.width;
        *height = shape.height;
        *hotspot_x = shape.hotspotX;
        *hotspot_y = shape.hotspotY;
        return true;
    });
}
