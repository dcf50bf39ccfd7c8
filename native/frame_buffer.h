// The process-wide frame buffer: the most recent captured frame, B, G, R, A, rows top-down,
// stride width x 4. It grows (new bytes zero-filled) and never shrinks, and survives
// shutdown and re-initialisation of the capture sources.
#pragma once

#include <cstdint>
#include <cstring>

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

// Copies a w x h block of 32-bit pixels (rows `srcStride` bytes apart) into the frame buffer
// with every alpha byte set to 255: X leaves the padding byte undefined and a GDI copy leaves
// it 0, while every consumer reads B, G, R, A.
inline void copyOpaque(const uint8_t* src, size_t srcStride, int32_t w, int32_t h,
                       FrameBuffer& frame) {
    uint8_t* dst = frame.prepare(w, h);
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* s = src + static_cast<size_t>(y) * srcStride;
        uint8_t* d = dst + static_cast<size_t>(y) * rowBytes;
        // Word-wise copy with the alpha byte forced: as fast as memcpy once vectorised.
        for (int32_t x = 0; x < w; ++x) {
            uint32_t px;
            std::memcpy(&px, s + static_cast<size_t>(x) * 4, 4);
            px |= 0xFF000000u;
            std::memcpy(d + static_cast<size_t>(x) * 4, &px, 4);
        }
    }
    frame.commit(w, h);
}

}  // namespace quorvel::native
