// Session recordings: H.264 video in an MP4 file. One recording at a time per process.
// Every export may be called from any thread (one mutex serialises them); the app calls them
// from its recorder worker thread only. They return 1 or 0.
#pragma once

#include "rs_common.h"

// Starts a recording into `path` (UTF-16, NUL-terminated; the extension chooses the container,
// the app always uses "mp4") at width x height rounded down to even numbers, `fps` frames per
// second. Returns 0 when a recording already runs (it is left untouched), width < 2, height < 2,
// fps <= 0, or the file or encoder cannot be set up; nothing is kept then.
RS_API int32_t rs_rec_start(const uint16_t* path, int32_t width, int32_t height, int32_t fps);

// Writes one frame: width x height pixels of 4 bytes each in the order blue, green, red, unused;
// rows top-down, row length width x 4. A frame of another size than the recording is cropped at
// the right and bottom or padded with black. `time` is in 100-ns units from the recording's
// start; a time not after the previous frame's is moved one tick past it. The caller keeps the
// pixels. Returns 0 without a recording or when the frame could not be written.
RS_API int32_t rs_rec_write_frame(const uint8_t* pixels, int32_t width, int32_t height,
                                  int64_t time);

// Finishes the file and releases the recording either way. Returns 1 when the file was
// completed, 0 when no recording ran or completing it failed.
RS_API int32_t rs_rec_stop(void);

// 1 while a recording runs.
RS_API int32_t rs_rec_is_recording(void);
