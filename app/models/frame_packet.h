#pragma once

// The bytes of one picture of the host's screen on the "video" channel, and their parser.
//
// Two kinds of payload:
// - a bare JPEG keyframe (starts with FF D8): one JPEG of the whole monitor, drawn at (0, 0);
// - a delta packet ("QVD1" magic): a 12-byte header (flags with bit 0 = full frame, reserved,
//   width, height, rectangle count; little-endian) followed by rectangle records
//   (x, y, w, h as uint16, JPEG length as uint32, then the JPEG bytes).
// The native delta encoder writes delta packets; the parser here is what the viewer runs on
// every payload it receives.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

namespace quorvel {

// One rectangle of a packet: where to draw, the size it declares and the JPEG to draw there. The
// JPEG bytes are a view into the payload that was parsed: the payload must outlive the rectangle.
// A bare JPEG declares no size (w and h are 0): its own header is all there is.
struct FrameRect {
    int x = 0;
    int y = 0;
    QByteArrayView jpeg;
    int w = 0;
    int h = 0;
};

struct FramePacket {
    static constexpr char kMagic[4] = {'Q', 'V', 'D', '1'};
    static constexpr int kHeaderSize = 12;
    static constexpr int kRecordHeaderSize = 12;
    // No display is larger: a picture is allocated from these numbers, so a bigger one is
    // refused rather than trusted (65535 x 65535 would be 16 GiB from a few bytes).
    static constexpr int kMaxSide = 16384;

    // True for a bare JPEG and for a delta packet with the full-frame flag.
    bool key = false;
    // 0 and 0 for a bare JPEG (its size is the JPEG's own), never 0 for a delta.
    int width = 0;
    int height = 0;
    QList<FrameRect> rects;

    static bool isDelta(QByteArrayView bytes);
    // None when the payload is rejected. Bytes after the last record are ignored. Besides the
    // byte layout, a delta is rejected when its frame is empty or exceeds kMaxSide on a side or its
    // rectangles together cover more than the frame (they never overlap), so what decoding a
    // packet may allocate is bounded by its frame.
    static std::optional<FramePacket> parse(QByteArrayView bytes);

    // Builds a delta packet (tests and tools; the native encoder writes the real ones).
    struct OutRect {
        int x, y, w, h;
        QByteArray jpeg;
    };
    static QByteArray buildDelta(bool fullFrame, int width, int height,
                                 const QList<OutRect>& rects);
};

}  // namespace quorvel
