// Helpers shared by the capture tests: a reader of delta packets and a JPEG decoder.
#pragma once

#include <turbojpeg.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace quorvel::native::test {

// One record of a packet: a rectangle of the frame in pixels, and the JPEG bytes that cover it.
struct PacketRect {
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<uint8_t> jpeg;
};

// flags is the header byte at offset 4; the tests treat 1 as a full frame and 0 as a partial one.
struct Packet {
    uint8_t flags = 0;
    int width = 0;
    int height = 0;
    std::vector<PacketRect> rects;
};

// Little-endian read of 1 to 4 bytes, starting from the highest address: bytes {0x34, 0x12} give
// 0x1234.
inline uint32_t readLe(const uint8_t* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// Strict reader: the packet must be exactly header + records, with every record inside the
// frame (what the writer promises).
inline std::optional<Packet> readPacket(const uint8_t* data, size_t n) {
    // Header layout, all little-endian: magic at 0, flags at 4, byte 5 unread, width at 6, height
    // at 8, record count at 10.
    if (n < 12 || std::memcmp(data, "QVD1", 4) != 0) return std::nullopt;
    Packet p;
    p.flags = data[4];
    p.width = static_cast<int>(readLe(data + 6, 2));
    p.height = static_cast<int>(readLe(data + 8, 2));
    const int count = static_cast<int>(readLe(data + 10, 2));
    size_t pos = 12;
    for (int i = 0; i < count; ++i) {
        // Each record starts with 12 bytes: x, y, w and h as 2-byte values, then a 4-byte JPEG
        // length.
        if (pos + 12 > n) return std::nullopt;
        PacketRect r;
        r.x = static_cast<int>(readLe(data + pos, 2));
        r.y = static_cast<int>(readLe(data + pos + 2, 2));
        r.w = static_cast<int>(readLe(data + pos + 4, 2));
        r.h = static_cast<int>(readLe(data + pos + 6, 2));
        const size_t len = readLe(data + pos + 8, 4);
        // A packet holding one full-frame record whose JPEG is L bytes long is exactly 12 + 12 + L
        // bytes.
        if (pos + 12 + len > n || r.x + r.w > p.width || r.y + r.h > p.height) return std::nullopt;
        r.jpeg.assign(data + pos + 12, data + pos + 12 + len);
        p.rects.push_back(std::move(r));
        pos += 12 + len;
    }
    // Bytes left over after the last record make the packet invalid.
    if (pos != n) return std::nullopt;
    return p;
}

struct DecodedJpeg {
    int width = 0;
    int height = 0;
    int subsampling = -1;       // TJSAMP_*
    std::vector<uint8_t> bgra;  // B, G, R, A
};

inline std::optional<DecodedJpeg> decodeJpeg(const std::vector<uint8_t>& jpeg) {
    // Once created, the handle is destroyed on every path, whether decoding succeeds or not.
    tjhandle h = tjInitDecompress();
    if (!h) return std::nullopt;
    DecodedJpeg out;
    int colorspace = 0;
    bool ok = tjDecompressHeader3(h, jpeg.data(), jpeg.size(), &out.width, &out.height,
                                  &out.subsampling, &colorspace) == 0;
    if (ok) {
        // The header supplies the size, and the buffer takes 4 bytes per pixel. A pitch of 0 tells
        // TurboJPEG that rows are packed width * 4 bytes apart.
        out.bgra.resize(static_cast<size_t>(out.width) * out.height * 4);
        ok = tjDecompress2(h, jpeg.data(), jpeg.size(), out.bgra.data(), out.width, 0, out.height,
                           TJPF_BGRA, 0) == 0;
    }
    tjDestroy(h);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace quorvel::native::test
