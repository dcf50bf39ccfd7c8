// Pointer position, visibility and shape of quorvel_native.
// The state and shape exports are called from one thread (the app's UI thread); they return 1 or
// 0. rs_cursor_wait_change may block a thread of its own meanwhile.
#pragma once

#include "rs_common.h"

// Desktop position of the pointer's hot spot, whether a visible cursor is shown, and an id of
// the current shape (equal ids mean the same shape). Returns 0 and leaves every output
// untouched when the cursor cannot be read.
RS_API int32_t rs_cursor_get_state(int32_t* x, int32_t* y, int32_t* visible, int64_t* handle);

// Writes the current cursor picture into the caller's buffer `rgba` of `capacity` bytes:
// width x height pixels, R G B A with straight (not premultiplied) alpha, rows top-down, no
// padding; plus its size and hot spot. Returns 0 and writes nothing when there is no cursor,
// it cannot be read, or `capacity` < width x height x 4.
// Blocks the calling thread until the pointer may have moved or the cursor changed, or until
// `timeout_ms` (0 or more) passed: 1 for such a change, 0 when the time passed without one, -1
// when this desktop gives no notice of changes (the caller keeps polling rs_cursor_get_state)
// or the cursor cannot be read. A change stays reported until rs_cursor_get_state has read the
// state after it. A pointer moved by a program (a warp) makes no notice: a caller that waits
// still reads the state now and then.
RS_API int32_t rs_cursor_wait_change(int32_t timeout_ms);

RS_API int32_t rs_cursor_get_shape(uint8_t* rgba, int32_t capacity, int32_t* width, int32_t* height,
                                   int32_t* hotspot_x, int32_t* hotspot_y);
