// Writer of delta frame packets ("QVD1"): a 12-byte header, then per rectangle a 12-byte
// record header and its JPEG. Integers are unsigned little-endian.
#pragma once

#include <cstdint>

#include "byte_buffer.h"

namespace quorvel::native {

inline constexpr uint8_t kPacketMagic[4] = {'Q', 'V', 'D', '1'};
inline constexpr uint8_t kPacketFlagFullFrame = 0x01;
inline constexpr size_t kPacketHeaderSize = 12;
inline constexpr size_t kPacketRecordHeaderSize = 12;

class PacketWriter {
public:
    // Starts a packet in `out` (which is cleared).
    PacketWriter(ByteBuffer& out, bool fullFrame, uint16_t width, uint16_t height,
                 uint16_t rectCount);

    // Opens a rectangle record; its JPEG is then appended to buffer() and closed with endRect.
    void beginRect(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
    // Fills in the JPEG length of the open record from the bytes appended since beginRect.
    void endRect();

    ByteBuffer& buffer() { return out_; }

private:
    ByteBuffer& out_;
    size_t recordStart_ = 0;
};

void putU16(uint8_t* p, uint16_t v);
void putU32(uint8_t* p, uint32_t v);

}  // namespace quorvel::native
