/*
 * Parses and builds the frame packets of a screen stream. A packet is either a bare JPEG, taken as
 * one whole key frame, or a delta packet. A delta packet holds a magic tag, a key flag, the frame
 * size and a count of rectangles, each with its position, size and a length-prefixed JPEG. parse
 * checks each size and length against the buffer and the frame before keeping a record; buildDelta
 * writes the same fields little-endian.
 */
#include "models/frame_packet.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace quorvel {

namespace {

// No bounds check here; callers make sure the bytes at `at` exist.
quint16 u16(QByteArrayView b, qsizetype at) {
    return qFromLittleEndian<quint16>(b.data() + at);
}
quint32 u32(QByteArrayView b, qsizetype at) {
    return qFromLittleEndian<quint32>(b.data() + at);
}

}  // namespace

bool FramePacket::isDelta(QByteArrayView bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), kMagic, 4) == 0;
}

std::optional<FramePacket> FramePacket::parse(QByteArrayView bytes) {
    const qsizetype n = bytes.size();
    // On the JPEG start-of-image bytes, the whole buffer becomes one key-frame record at 0,0 with
    // zero width and height.
    if (n >= 2 && quint8(bytes[0]) == 0xFF && quint8(bytes[1]) == 0xD8) {
        FramePacket packet;
        packet.key = true;
        packet.rects.append(FrameRect{0, 0, bytes, 0, 0});
        return packet;
    }
    if (!isDelta(bytes) || n < 14) return std::nullopt;

    FramePacket packet;
    // Bit 0 of byte 4 marks a key frame; the other bits are not read.
    packet.key = (quint8(bytes[4]) & 0x01) != 0;
    packet.width = u16(bytes, 6);
    packet.height = u16(bytes, 8);
    if (packet.width == 0 || packet.height == 0) return std::nullopt;
    if (packet.width > kMaxSide || packet.height > kMaxSide) return std::nullopt;
    const qint64 frameArea = qint64(packet.width) * packet.height;
    qint64 covered = 0;
    const int count = u16(bytes, 10);
    // The count is the sender's: room for more records than the bytes can hold is not reserved.
    packet.rects.reserve(std::min<qsizetype>(count, (n - kHeaderSize) / kRecordHeaderSize));
    qsizetype p = kHeaderSize;
    for (int i = 0; i < count; ++i) {
        // A record header running past the buffer refuses the whole packet.
        if (p + kRecordHeaderSize > n) return std::nullopt;
        const int x = u16(bytes, p);
        const int y = u16(bytes, p + 2);
        const int w = u16(bytes, p + 4);
        const int h = u16(bytes, p + 6);
        // 64-bit arithmetic: a length near 4 GiB must not wrap around the payload size.
        const qint64 end = qint64(p) + kRecordHeaderSize + qint64(u32(bytes, p + 8));
        if (end > n) return std::nullopt;
        // The fields are 16-bit, so these int sums cannot overflow.
        if (x + w > packet.width || y + h > packet.height) return std::nullopt;
        covered += qint64(w) * h;
        // The rect areas must add up to no more than the frame. In a 100x100 frame, two 100x60
        // rects total 12000 and are refused.
        if (covered > frameArea) return std::nullopt;
        packet.rects.append(FrameRect{
            x, y, bytes.sliced(p + kRecordHeaderSize, end - p - kRecordHeaderSize), w, h});
        p = end;
    }
    // Bytes after the last record are ignored.
    return packet;
}

QByteArray FramePacket::buildDelta(bool fullFrame, int width, int height,
                                   const QList<OutRect>& rects) {
    QByteArray out;
    auto put16 = [&out](int v) {
        char b[2];
        qToLittleEndian<quint16>(quint16(v), b);
        out.append(b, 2);
    };
    out.append(kMagic, 4);
    // Byte 4 holds the full-frame flag that parse reads as `key`; byte 5 is written as zero.
    out.append(char(fullFrame ? 1 : 0));
    out.append(char(0));
    put16(width);
    put16(height);
    put16(int(rects.size()));
    for (const OutRect& r : rects) {
        put16(r.x);
        put16(r.y);
        put16(r.w);
        put16(r.h);
        char b[4];
        qToLittleEndian<quint32>(quint32(r.jpeg.size()), b);
        out.append(b, 4);
        out.append(r.jpeg);
    }
    return out;
}

}  // namespace quorvel
