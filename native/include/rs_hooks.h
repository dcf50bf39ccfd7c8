// Keyboard capture: while capture is on and one of this process's windows is active, every
// physical key press and release is taken away from the local system and queued with its
// Windows virtual-key code, for the app to drain by polling.
//
// Threads: start, stop, poll and set_capture_keys may be called from any thread (the app
// uses its main thread); the capture itself runs on a thread of the library's own.
#pragma once

#include "rs_common.h"

// Native event codes of queued records.
enum {
    RS_HOOK_KEY_DOWN = 8,
    RS_HOOK_KEY_UP = 9,
};

// 1 when the capture thread is running (also when it already was), 0 when it did not start.
RS_API int32_t rs_hooks_start(void);

// Stops the capture thread (if running), switches capture off, forgets held keys and empties
// the queue.
RS_API void rs_hooks_stop(void);

// 1 with the oldest queued record written to the five outputs and removed, 0 when the queue
// is empty (the outputs are then left untouched). type is RS_HOOK_KEY_DOWN or RS_HOOK_KEY_UP,
// code the virtual-key code; x, y and data are always 0. A null pointer among the five
// returns 0 and leaves the queue as it is.
RS_API int32_t rs_hooks_poll_event(int32_t* type, int32_t* x, int32_t* y, int32_t* code,
                                   int32_t* data);

// on: non-zero = capture keys while this process's window is active. Off after every stop.
RS_API void rs_hooks_set_capture_keys(int32_t on);
