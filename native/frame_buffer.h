// The process-wide frame buffer: the most recent captured frame, B, G, R, A, rows top-down,
// stride width x 4. It grows (new bytes zero-filled) and never shrinks, and survives
// shutdown and re-initialisation of the capture sources.
#pragma once

#include <cstdint>

#include "byte_buffer.h"

namespace quorvel::native {

struct FrameBuffer {
    ByteBuffer bytes;
    // Size of the image the buffer last received (0 x 0 before the first capture).
    int32_t width = 0;
    int32_t height = 0;

    // Makes room for a w x h frame and returns where its first row goes.
    uint8_t* prepare(int32_t w, int32_t h) {
        bytes.growZeroed(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
        return bytes.data();
    }
    // Records that a complete w x h frame was written.
    void commit(int32_t w, int32_t h) {
        width = w;
        height = h;
    }
    bool holds(int32_t w, int32_t h) const {
        return w > 0 && h > 0 && width == w && height == h &&
               bytes.size() >= static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
    }
};

}  // namespace quorvel::native
