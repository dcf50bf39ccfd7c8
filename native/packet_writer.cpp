/*
 * Builds a delta frame packet in the caller's buffer, which the constructor clears before writing
 * the 12-byte header. Each rectangle is then bracketed by beginRect and endRect, with its JPEG
 * appended to buffer() in between; endRect fills in the length field that beginRect left as zero.
 * Only one record can be open at a time, because a second beginRect overwrites the remembered
 * record start.
 */
#include "packet_writer.h"

#include <cstring>

namespace quorvel::native {

// Low byte first, so putU16(p, 0x1234) writes 0x34 and then 0x12.
void putU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void putU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

PacketWriter::PacketWriter(ByteBuffer& out, bool fullFrame, uint16_t width, uint16_t height,
                           uint16_t rectCount)
    : out_(out) {
    out_.clear();
    out_.resize(kPacketHeaderSize);
    uint8_t* p = out_.data();
    std::memcpy(p, kPacketMagic, 4);
    p[4] = fullFrame ? kPacketFlagFullFrame : 0;
    p[5] = 0;
    putU16(p + 6, width);
    putU16(p + 8, height);
    putU16(p + 10, rectCount);
}

void PacketWriter::beginRect(uint16_t x, uint16_t y, uint16_t w, uint16_t h) {
    // Take the data pointer only after resize, because growing the buffer can move its storage.
    recordStart_ = out_.size();
    out_.resize(recordStart_ + kPacketRecordHeaderSize);
    uint8_t* p = out_.data() + recordStart_;
    putU16(p, x);
    putU16(p + 2, y);
    putU16(p + 4, w);
    putU16(p + 6, h);
    putU32(p + 8, 0);
}

void PacketWriter::endRect() {
    size_t jpegLength = out_.size() - recordStart_ - kPacketRecordHeaderSize;
    putU32(out_.data() + recordStart_ + 8, static_cast<uint32_t>(jpegLength));
}

}  // namespace quorvel::native
