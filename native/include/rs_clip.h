// Clipboard images of quorvel_native: the change counter, and images as plain pixels.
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
