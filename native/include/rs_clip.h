// Clipboard images of quorvel_native: the change counter, and images as plain pixels; where the
// app's own clipboard access cannot see what other programs copy (a Wayland window sees the
// clipboard only while it has the keyboard focus), text as well.
//
// Pixels across the boundary, both directions: 4 bytes per pixel in the order blue, green, red,
// alpha; rows from top to bottom; no padding (row length = width * 4).
//
// Threads: any thread; the read buffer and the owner state are behind one mutex. The app calls
// rs_clip_read_image and then rs_clip_copy_image from one thread, one after the other.
#pragma once

#include "rs_common.h"

// Changes whenever any program changes the clipboard (also when this library does).
RS_API uint32_t rs_clip_get_sequence(void);
// 1 when the clipboard holds an image this library can read, else 0.
RS_API int32_t rs_clip_has_image(void);
// Reads the clipboard image into the library's read buffer: 1 with width and height written,
// 0 otherwise (the buffer keeps the last successful read).
RS_API int32_t rs_clip_read_image(int32_t* width, int32_t* height);
// Copies the read buffer into `dest`: 1 when `capacity` is at least its size (exactly that many
// bytes copied), 0 when `capacity` is negative or too small (nothing copied).
RS_API int32_t rs_clip_copy_image(uint8_t* dest, int32_t capacity);
// Places the image on the clipboard; `pixels` is read during the call only. 1 when the
// clipboard now holds it.
RS_API int32_t rs_clip_set_image(const uint8_t* pixels, int32_t width, int32_t height);

// 1 when this library also reads and writes the clipboard's text, and its change counter then
// follows every copy whatever window has the focus (a wlroots compositor's data-control
// protocol); 0 where the app's own clipboard serves text (Windows, X11) or where the library
// cannot reach the desktop's clipboard at all.
RS_API int32_t rs_clip_text_supported(void);
// Reads the clipboard's text into the library's text buffer: 1 with its length in UTF-16 code
// units written (0 for an empty text), 0 when there is no text or it cannot be read.
RS_API int32_t rs_clip_read_text(int32_t* length);
// Copies the text buffer (UTF-16, no terminator) into `dest`: 1 when `capacity` (in code units)
// is at least its length, 0 otherwise (nothing copied).
RS_API int32_t rs_clip_copy_text(uint16_t* dest, int32_t capacity);
// Places `count` UTF-16 code units of text on the clipboard; 1 when the clipboard now holds it.
RS_API int32_t rs_clip_set_text(const uint16_t* units, int32_t count);
