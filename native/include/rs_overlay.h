// The on-screen overlay of quorvel_native: a transparent, click-through, top-most window over one
// monitor that shows the other side's drawings and guide cursor, and never appears in this
// library's own screen capture. The window and its thread are created on first use and live
// until the process ends; the exports only touch shared state under a lock and wake that thread,
// so they return at once and may be called from any thread.
#pragma once

#include "rs_common.h"

// Drawing event types of rs_overlay_annotation.
enum {
    RS_OVERLAY_START = 0,  // create or restart the stroke with its first point
    RS_OVERLAY_POINT = 1,  // append a point (at most 20000 per stroke)
    RS_OVERLAY_END = 2,    // the pen is lifted: the stroke fades out over 4 s
    RS_OVERLAY_CLEAR = 3,  // remove every stroke
};

// Stroke shapes.
enum {
    RS_OVERLAY_ARROW = 0,
    RS_OVERLAY_CIRCLE = 1,
    RS_OVERLAY_HIGHLIGHT = 2,
};

// Makes the full bounds of the monitor containing the desktop point (x, y) (the primary monitor
// when none does) the overlay's area; points are relative to its top-left corner. Returns 1, or
// 0 when the monitors cannot be read (the area is then unchanged). Until it is called once,
// nothing is shown.
RS_API int32_t rs_overlay_set_origin(int32_t x, int32_t y);

// Applies one drawing event to the stroke `key`, then repaints. An unknown type changes nothing.
RS_API void rs_overlay_annotation(int32_t type, int64_t key, int32_t shape, float x, float y);

// Shows the guide cursor at (x, y) (monitor-relative) for the next 3 seconds.
RS_API void rs_overlay_cursor(float x, float y);

// Removes every stroke and hides the guide cursor.
RS_API void rs_overlay_clear(void);
