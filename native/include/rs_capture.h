// Screen capture, whole-frame JPEG and delta packets of quorvel_native.
//
// One capture session per process. Every rs_capture_* call and rs_jpeg_free must come from
// one thread at a time (the app's capture worker): the engine has no locks.
#pragma once

#include "rs_common.h"

// Writes up to `capacity` monitor records into the six caller-owned arrays (index, width,
// height, primary 1/0, desktop left, desktop top) and returns the total number of attached
// monitors, which may exceed `capacity`. Returns -1 when the display cannot be queried.
// A monitor is primary when its top-left pixel is the desktop origin (0, 0).
RS_API int32_t rs_capture_enumerate_monitors(int32_t* indices, int32_t* widths, int32_t* heights,
                                             int32_t* primaries, int32_t* lefts, int32_t* tops,
                                             int32_t capacity);

// Starts the event-driven source ("duplication", mode 1) on monitor `index`, releasing any
// other source first. Returns RS_OK or RS_FAILED; the mode is 1 on success, else 0.
RS_API int32_t rs_capture_init(int32_t index);

// Starts the plain screen-copy source ("GDI", mode 2) on monitor `index`, releasing any
// other source first. Returns RS_OK or RS_FAILED; the mode is 2 on success, else 0.
RS_API int32_t rs_capture_init_gdi(int32_t index);

// Captures a frame into the caller's buffer `dst` of `capacity` bytes: width x height x 4
// bytes, B G R A, rows top-down without padding. `timeout_ms` bounds the wait of the
// duplication source for a change; the screen-copy source captures at once.
// Returns an RS_* status; RS_BUFFER_TOO_SMALL captures nothing.
RS_API int32_t rs_capture_get_frame(uint8_t* dst, int32_t capacity, int32_t* width, int32_t* height,
                                    uint32_t timeout_ms);

// Captures a frame and encodes it as one JPEG (4:2:0). On RS_OK `*data` points to `*length`
// bytes allocated by the library, which the caller releases with rs_jpeg_free. On every other
// status `*data` is null and `*length` 0.
RS_API int32_t rs_capture_get_frame_jpeg(int32_t quality, uint32_t timeout_ms, int32_t* width,
                                         int32_t* height, uint8_t** data, int32_t* length);

// Captures a frame and encodes the changes since the last packet as a delta packet ("QVD1").
// A non-zero `force_keyframe` makes the packet a full frame, re-encoding the last captured
// image when nothing changed. RS_NOTHING_NEW when no tile changed. On RS_OK `*data` points
// to `*length` bytes allocated by the library (release with rs_jpeg_free); on every other
// status `*data` is null and `*length` 0.
RS_API int32_t rs_capture_get_frame_delta(int32_t quality, uint32_t timeout_ms,
                                          int32_t force_keyframe, uint8_t** data, int32_t* length);

// Frees a buffer returned by rs_capture_get_frame_jpeg or rs_capture_get_frame_delta.
// Null is ignored.
RS_API void rs_jpeg_free(uint8_t* data);

// Results of rs_capture_get_mode.
enum {
    RS_MODE_NONE = 0,
    RS_MODE_DUPLICATION = 1,
    RS_MODE_SCREEN_COPY = 2,  // "GDI" on Windows
};

// RS_MODE_NONE, RS_MODE_DUPLICATION or RS_MODE_SCREEN_COPY.
RS_API int32_t rs_capture_get_mode(void);

// Size and desktop origin of the active source (0 after shutdown).
RS_API int32_t rs_capture_get_width(void);
RS_API int32_t rs_capture_get_height(void);
RS_API int32_t rs_capture_get_origin_x(void);
RS_API int32_t rs_capture_get_origin_y(void);

// Releases both sources; mode 0. The next delta packet is a full frame.
RS_API void rs_capture_shutdown(void);

// Results of rs_capture_ask_consent.
enum {
    RS_CONSENT_DECLINED = 0,
    RS_CONSENT_GIVEN = 1,
};

// Where the desktop asks its own user before anyone may see the screen or send it input (a
// Wayland desktop through its portal: a dialog of the compositor's), asks now and waits for the
// answer, up to 90 s. RS_CONSENT_DECLINED when the user declined there or left the dialog
// unanswered; RS_CONSENT_GIVEN when the user allowed it, when the desktop asks nobody (Windows,
// X11, wlroots compositors), and when asking failed for another reason (the capture start then
// fails as it would have). What the user allowed is kept for the next rs_capture_init, for a
// minute at most, which then asks nobody. Each call is a new question: an earlier answer does
// not count for it.
// Unlike the other exports it may be called from any thread, but it blocks: never from a thread
// that must stay responsive, nor while another thread starts capture.
RS_API int32_t rs_capture_ask_consent(void);
