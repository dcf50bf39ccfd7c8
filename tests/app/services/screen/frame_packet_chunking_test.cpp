// Frame packet parser and chunk protocol: edge cases as tables.
#include "models/frame_packet.h"
#include "screen_test_support.h"
#include "services/screen/chunking.h"

#include <gtest/gtest.h>

#include <QtEndian>

using namespace quorvel;
using namespace quorvel::screen_test;

namespace {

// The header is the four magic bytes, a flags byte and a reserved byte, then width, height and
// rectangle count as little-endian 16-bit values: 12 bytes in all. Values are cut to 16 bits, so
// 65535 is the largest size this helper can express.
QByteArray header(quint8 flags, quint8 reserved, int w, int h, int count) {
    QByteArray b("QVD1");
    b.append(char(flags));
    b.append(char(reserved));
    char v[2];
    for (int x : {w, h, count}) {
        qToLittleEndian<quint16>(quint16(x), v);
        b.append(v, 2);
    }
    return b;
}

// A record is x, y, w and h as 16-bit values, then a 32-bit length, then the image bytes. Twelve
// bytes come before the image. The length is passed separately from jpeg so that a case can claim
// more bytes than follow.
QByteArray record(int x, int y, int w, int h, quint32 length, QByteArray jpeg) {
    QByteArray b;
    char v[4];
    for (int f : {x, y, w, h}) {
        qToLittleEndian<quint16>(quint16(f), v);
        b.append(v, 2);
    }
    qToLittleEndian<quint32>(length, v);
    b.append(v, 4);
    return b + jpeg;
}

}  // namespace

TEST(FramePacket, ParsesOrRejectsEdgeCases) {
    // Five bytes starting with FF D8, the JPEG start-of-image marker, which is enough for a bare
    // JPEG to be recognised.
    const QByteArray jpg("\xFF\xD8xyz", 5);
    struct Case {
        const char* name;
        QByteArray bytes;
        bool accepted;
        bool key;
        int rects;
    };
    // Among the rules the rows fix: bare FF D8 bytes parse as a keyframe with one rectangle. A
    // header with count 0 is rejected alone but accepted with two trailing bytes. A rectangle may
    // reach the frame's edge (y + h = 64) but not pass it (x + w = 65). Reserved bits and trailing
    // bytes are ignored. Each side must lie between 1 and 16384. Rectangles whose areas add up to
    // more than the frame are rejected.
    const Case cases[] = {
        {"two bytes FF D8", QByteArray("\xFF\xD8", 2), true, true, 1},
        {"empty", QByteArray(), false, false, 0},
        {"neither magic", QByteArray("hello world, no magic"), false, false, 0},
        {"count 0 is 12 bytes", header(0, 0, 64, 64, 0), false, false, 0},
        {"one record", header(0, 0, 64, 64, 1) + record(0, 0, 64, 64, 5, jpg), true, false, 1},
        {"length one past the end",
         header(0, 0, 64, 64, 2) + record(0, 0, 32, 32, 5, jpg) + record(32, 0, 32, 32, 6, jpg),
         false, false, 0},
        {"record header cut", header(0, 0, 64, 64, 2) + record(0, 0, 32, 32, 5, jpg) + "abc", false,
         false, 0},
        {"x + w one past width", header(0, 0, 64, 64, 1) + record(1, 0, 64, 64, 5, jpg), false,
         false, 0},
        {"y + h equal to height", header(0, 0, 64, 64, 1) + record(0, 32, 64, 32, 5, jpg), true,
         false, 1},
        {"flags 0x03, reserved 0x7F", header(3, 0x7F, 64, 64, 1) + record(0, 0, 64, 64, 5, jpg),
         true, true, 1},
        {"ten spare bytes",
         header(0, 0, 64, 64, 1) + record(0, 0, 64, 64, 5, jpg) + QByteArray(10, 'z'), true, false,
         1},
        {"length near 4 GiB", header(0, 0, 64, 64, 1) + record(0, 0, 64, 64, 0xFFFFFFF0u, jpg),
         false, false, 0},
        {"no rectangles, two spare bytes", header(0, 0, 64, 64, 0) + "zz", true, false, 0},
        // Sizes decide what the viewer allocates: no frame is larger than a display can be.
        {"16384 x 16384", header(1, 0, 16384, 16384, 1) + record(0, 0, 64, 64, 5, jpg), true, true,
         1},
        {"zero height", header(0, 0, 64, 0, 1) + record(0, 0, 0, 0, 5, jpg), false, false, 0},
        {"16385 wide", header(0, 0, 16385, 64, 1) + record(0, 0, 64, 64, 5, jpg), false, false, 0},
        {"65535 x 65535 with one tile",
         header(1, 0, 65535, 65535, 1) + record(0, 0, 65535, 65535, 5, jpg), false, false, 0},
        {"rectangles covering more than the frame",
         header(0, 0, 64, 64, 2) + record(0, 0, 64, 64, 5, jpg) + record(0, 0, 64, 64, 5, jpg),
         false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto packet = FramePacket::parse(c.bytes);
        // ASSERT stops at the first wrong verdict, so fields are only read from packets the case
        // expects to be accepted.
        ASSERT_EQ(packet.has_value(), c.accepted);
        if (!packet) continue;
        EXPECT_EQ(packet->key, c.key);
        EXPECT_EQ(packet->rects.size(), c.rects);
    }
}

TEST(FramePacket, RectanglesAreViewsIntoThePayload) {
    const QByteArray a = solidJpeg(64, 64, Qt::red);
    const QByteArray b = solidJpeg(16, 64, Qt::blue);
    // The two rectangles sit side by side, 64 + 16 filling the 80-pixel width.
    const QByteArray payload =
        FramePacket::buildDelta(false, 80, 64, {{0, 0, 64, 64, a}, {64, 0, 16, 64, b}});
    const auto packet = FramePacket::parse(payload);
    ASSERT_TRUE(packet);
    EXPECT_FALSE(packet->key);
    EXPECT_EQ(packet->width, 80);
    EXPECT_EQ(packet->height, 64);
    ASSERT_EQ(packet->rects.size(), 2);
    EXPECT_EQ(packet->rects[1].x, 64);
    EXPECT_EQ(packet->rects[1].w, 16);
    EXPECT_EQ(packet->rects[1].h, 64);
    EXPECT_EQ(packet->rects[1].jpeg.toByteArray(), b);
    // 24 is the 12-byte packet header plus the first 12-byte record header. The rectangle points
    // into the payload rather than holding a copy, so the payload must stay alive while the packet
    // is in use.
    EXPECT_EQ(packet->rects[0].jpeg.data(), payload.constData() + 24);
    EXPECT_TRUE(FramePacket::isDelta(payload));
    EXPECT_FALSE(FramePacket::isDelta(a));

    // A bare JPEG still parses, with width 0 and one rectangle spanning all of its bytes.
    const auto bare = FramePacket::parse(a);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->width, 0);
    EXPECT_EQ(bare->rects[0].jpeg.size(), a.size());
}

TEST(ChunkedSender, CutsPayloadsIntoAnnouncedChunks) {
    struct Case {
        qsizetype size;
        std::vector<qsizetype> chunks;
    };
    const Case cases[] = {
        {0, {0}}, {1, {1}}, {16000, {16000}}, {16001, {16000, 1}}, {40000, {16000, 16000, 8000}}};
    FakeLink link;
    ChunkedSender sender(&link);
    // One sender serves every case, so the announced id keeps counting up from 0 across sends.
    qint64 id = 0;
    for (const Case& c : cases) {
        link.sent.clear();
        QByteArray payload(c.size, 'p');
        sender.send(payload);
        // One text announcement precedes the binary chunks.
        ASSERT_EQ(link.sent.size(), c.chunks.size() + 1);
        EXPECT_EQ(link.sent[0].text,
                  QStringLiteral("{\"id\":%1,\"totalBytes\":%2,\"chunkCount\":%3}")
                      .arg(id++)
                      .arg(c.size)
                      .arg(c.chunks.size()));
        QByteArray joined;
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            EXPECT_TRUE(link.sent[i + 1].binary);
            EXPECT_EQ(link.sent[i + 1].bytes.size(), c.chunks[i]);
            joined += link.sent[i + 1].bytes;
        }
        EXPECT_EQ(joined, payload);
    }
}

TEST(ChunkedReceiver, ReassemblesAndResets) {
    // Each step: a text header (or binary bytes of a given size) and what feed returns.
    struct Step {
        bool text;
        QString header;
        qsizetype binarySize;
        std::optional<qsizetype> yields;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Every header says chunkCount 1, yet the expected results show completion going by
    // totalBytes. For example, 16000 + 1 bytes yield 16001.
    auto hdr = [](qint64 total) {
        return QStringLiteral("{\"id\":1,\"totalBytes\":%1,\"chunkCount\":1}").arg(total);
    };
    // Rows show the following. A zero-byte header yields an empty payload at once. 67108864 bytes
    // is the largest accepted total. A text or fractional number drops the pending header, so
    // later bytes are ignored. A new header discards the 20000 bytes gathered so far. Bytes beyond
    // the total are cut, 25 down to 10. Unrelated or malformed text changes nothing.
    const Case cases[] = {
        {"two chunks", {{true, hdr(16001), 0, {}}, {false, {}, 16000, {}}, {false, {}, 1, 16001}}},
        {"zero bytes at once, then the empty chunk is ignored",
         {{true, hdr(0), 0, 0}, {false, {}, 0, {}}}},
        {"over 64 MiB resets", {{true, hdr(67108865), 0, {}}, {false, {}, 10, {}}}},
        {"exactly 64 MiB is accepted", {{true, hdr(67108864), 0, {}}}},
        {"text totalBytes resets",
         {{true, hdr(10), 0, {}},
          {true, "{\"id\":1,\"totalBytes\":\"12\",\"chunkCount\":1}", 0, {}},
          {false, {}, 10, {}}}},
        {"fractional number resets",
         {{true, hdr(10), 0, {}},
          {true, "{\"id\":1.5,\"totalBytes\":10,\"chunkCount\":1}", 0, {}},
          {false, {}, 10, {}}}},
        {"header midway starts afresh",
         {{true, hdr(40000), 0, {}},
          {false, {}, 16000, {}},
          {false, {}, 4000, {}},
          {true, hdr(100), 0, {}},
          {false, {}, 100, 100}}},
        {"extra bytes are cut", {{true, hdr(10), 0, {}}, {false, {}, 25, 10}}},
        {"other JSON leaves the payload alone",
         {{true, hdr(20), 0, {}},
          {false, {}, 10, {}},
          {true, "{\"key\":1}", 0, {}},
          {true, "not json", 0, {}},
          {true, "[1,2]", 0, {}},
          {false, {}, 10, 20}}},
        {"binary without header ignored", {{false, {}, 10, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh receiver per case keeps one case's partial payload out of the next.
        ChunkedReceiver receiver;
        int n = 0;
        for (const Step& s : c.steps) {
            SCOPED_TRACE(n++);
            std::optional<QByteArray> out;
            if (s.text) {
                out = receiver.feedText(s.header);
            } else {
                QByteArray bytes(s.binarySize, 'b');
                if (!bytes.isEmpty()) bytes[0] = char(n);
                out = receiver.feedBinary(bytes);
            }
            // Whether a step yields is checked for every step; the size only when a payload comes
            // out.
            ASSERT_EQ(out.has_value(), s.yields.has_value());
            if (out) {
                EXPECT_EQ(out->size(), *s.yields);
            }
        }
    }
}

TEST(ChunkedReceiver, RoundTripKeepsTheBytes) {
    FakeLink link;
    ChunkedSender sender(&link);
    QByteArray payload(50'000, Qt::Uninitialized);
    // Bytes vary with position, so chunks that were dropped, repeated or reordered would not
    // compare equal.
    for (int i = 0; i < payload.size(); ++i) payload[i] = char(i * 7);
    sender.send(payload);
    ChunkedReceiver receiver;
    std::optional<QByteArray> out;
    // out is overwritten at each message, so only the last chunk is expected to complete the
    // payload.
    for (const auto& s : link.sent)
        out = s.binary ? receiver.feedBinary(s.bytes) : receiver.feedText(s.text);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, payload);
}
