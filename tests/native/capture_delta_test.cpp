// The delta encoder and packet writer on frames built in memory (no display needed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "capture_support.h"
#include "delta_encoder.h"
#include "jpeg_encoder.h"

namespace quorvel::native {
namespace {

using test::decodeJpeg;
using test::Packet;
using test::readPacket;

// A frame with a smooth pattern, so JPEG artefacts stay small and pixel checks are tight.
std::vector<uint8_t> makeFrame(int w, int h, int seed = 0) {
    // Four bytes per pixel with the fourth always 255; the first three bytes change only every 8
    // columns, every 8 rows and every 16 steps along the diagonal, so neighbouring pixels mostly
    // match and JPEG error stays low. The seed shifts the first two bytes, giving a second frame
    // that differs from the first everywhere.
    std::vector<uint8_t> f(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* p = f.data() + (static_cast<size_t>(y) * w + x) * 4;
            p[0] = static_cast<uint8_t>((x / 8 + seed) & 0xff);
            p[1] = static_cast<uint8_t>((y / 8 + seed * 3) & 0xff);
            p[2] = static_cast<uint8_t>(((x + y) / 16) & 0xff);
            p[3] = 255;
        }
    }
    return f;
}

void touchPixel(std::vector<uint8_t>& f, int w, int x, int y) {
    // XOR with 0x80 moves the second byte by exactly 128 whatever its value, so the pixel always
    // differs from the reference and a second call restores it.
    f[(static_cast<size_t>(y) * w + x) * 4 + 1] ^= 0x80;
}

void touchTile(std::vector<uint8_t>& f, int w, int h, int tx, int ty) {
    // Marks tile (tx, ty) through one pixel 7 right and 5 down from its corner, clamped to the
    // last column and row. For example, tile (29, 0) of a 1900-wide frame starts at x 1856, and
    // the pixel at 1863 is still inside it.
    touchPixel(f, w, std::min(tx * 64 + 7, w - 1), std::min(ty * 64 + 5, h - 1));
}

// ok is what encode returned; bytes is a copy of the output buffer, so the result outlives the
// ByteBuffer local to encode().
struct Encoded {
    bool ok = false;
    std::vector<uint8_t> bytes;
};

class DeltaEncoderTest : public ::testing::Test {
protected:
    // Each call goes through the fixture's one DeltaEncoder, so its reference frame carries over
    // from call to call within a test; a new fixture, and so a new reference, is made for every
    // test.
    Encoded encode(const std::vector<uint8_t>& frame, int w, int h, int quality = 80) {
        ByteBuffer out;
        Encoded e;
        e.ok = delta.encode(frame.data(), w, h, quality, *jpeg, out);
        e.bytes.assign(out.data(), out.data() + out.size());
        return e;
    }
    Packet packetOf(const std::vector<uint8_t>& frame, int w, int h, int quality = 80) {
        Encoded e = encode(frame, w, h, quality);
        // EXPECT rather than ASSERT because a helper with a return value cannot use ASSERT; a
        // malformed packet gives an empty Packet, so the caller's field checks fail as well
        // instead of the test stopping.
        EXPECT_TRUE(e.ok);
        auto p = readPacket(e.bytes.data(), e.bytes.size());
        EXPECT_TRUE(p.has_value()) << "malformed packet";
        return p.value_or(Packet{});
    }

    std::unique_ptr<JpegEncoder> jpeg = createJpegEncoder();
    DeltaEncoder delta;
};

struct Rect {
    int x, y, w, h;
    // Defaulted equality lets EXPECT_EQ compare whole vectors of rects, and the operator<< below
    // prints them when a check fails.
    friend bool operator==(const Rect&, const Rect&) = default;
};

std::ostream& operator<<(std::ostream& os, const Rect& r) {
    return os << "(" << r.x << "," << r.y << " " << r.w << "x" << r.h << ")";
}

struct EdgeCase {
    std::string name;
    int width;
    int height;
    std::vector<std::pair<int, int>> pixels;  // changed pixels
    std::vector<std::pair<int, int>> tiles;   // changed tiles (one pixel each)
    bool fullFrame;
    // Expected rects in the order the packet lists them; fullFrame is the expected flags value (1
    // for a whole frame, 0 for a delta).
    std::vector<Rect> rects;
};

std::ostream& operator<<(std::ostream& os, const EdgeCase& c) {
    return os << c.name;
}

std::vector<EdgeCase> edgeCases() {
    // Tile edges are multiples of 64 and the last tile is cut off at the frame. 1080 = 16 * 64 +
    // 56, so the last row starts at y 1024 and is 56 high; 1900 = 29 * 64 + 44 puts the last
    // column at x 1856, 44 wide; 1000 = 15 * 64 + 40 puts the last row at y 960, 40 high.
    std::vector<EdgeCase> cases = {
        {"last tile row of 1080p is 56 high",
         1920,
         1080,
         {{10, 1070}},
         {},
         false,
         {{0, 1024, 64, 56}}},
        {"one pixel gives one 64x64 tile", 1920, 1080, {{100, 100}}, {}, false, {{64, 64, 64, 64}}},
        {"right edge tile is narrower", 1900, 1000, {{1899, 5}}, {}, false, {{1856, 0, 44, 64}}},
        {"bottom-right corner tile", 1900, 1000, {{1899, 999}}, {}, false, {{1856, 960, 44, 40}}},
        {"one-tile frame 64x64 is always full", 64, 64, {{3, 3}}, {}, true, {{0, 0, 64, 64}}},
        {"frame smaller than a tile is full", 50, 30, {{49, 29}}, {}, true, {{0, 0, 50, 30}}},
        {"gap between tiles gives two rects",
         640,
         640,
         {},
         {{1, 1}, {3, 1}},
         false,
         {{64, 64, 64, 64}, {192, 64, 64, 64}}},
        {"same span on three rows merges",
         640,
         640,
         {},
         {{2, 1}, {3, 1}, {2, 2}, {3, 2}, {2, 3}, {3, 3}},
         false,
         {{128, 64, 128, 192}}},
        {"different spans stay separate",
         640,
         640,
         {},
         {{2, 1}, {3, 1}, {2, 2}, {3, 2}, {4, 2}},
         false,
         {{128, 64, 128, 64}, {128, 128, 192, 64}}},
    };
    // 12 separate tiles give 12 rects; 13 give their bounding box.
    EdgeCase twelve{"12 separate tiles give 12 rects", 1920, 1080, {}, {}, false, {}};
    for (int i = 0; i < 12; ++i) {
        // Columns 0, 2, ..., 10 on tile rows 0 and 2, so no two tiles touch; i = 7 gives tile (2,
        // 2).
        twelve.tiles.push_back({(i % 6) * 2, (i / 6) * 2});
        twelve.rects.push_back({0, 0, 0, 0});
    }
    // Closed rectangles come out row by row; all are single tiles here.
    twelve.rects.clear();
    for (int row = 0; row < 2; ++row) {
        // Tile column 2i starts at x 2i * 64 = 128i, and tile row 2 starts at y 128.
        for (int i = 0; i < 6; ++i) twelve.rects.push_back({i * 128, row * 128, 64, 64});
    }
    cases.push_back(twelve);
    EdgeCase thirteen = twelve;
    thirteen.name = "13 separate tiles give the bounding box";
    // The 13th tile at (14, 10) widens the bounding box to columns 0 to 14 and rows 0 to 10, which
    // is 960 by 704 pixels.
    thirteen.tiles.push_back({14, 10});
    thirteen.rects = {{0, 0, 15 * 64, 11 * 64}};
    cases.push_back(thirteen);
    // 640x640 has 10 x 10 tiles: 61 changed tiles is above 0.6 and sends the whole frame.
    EdgeCase sixty{"60 of 100 tiles is still a delta", 640, 640, {}, {}, false, {{0, 0, 640, 384}}};
    // Sixty tiles fill tile rows 0 to 5 completely; the rows share one span and merge into a
    // single rect 640 wide and 6 * 64 = 384 high.
    for (int i = 0; i < 60; ++i) sixty.tiles.push_back({i % 10, i / 10});
    cases.push_back(sixty);
    EdgeCase sixtyOne = sixty;
    sixtyOne.name = "61 of 100 tiles is a full frame";
    // The tile at (0, 6) makes 61 of 100.
    sixtyOne.tiles.push_back({0, 6});
    sixtyOne.fullFrame = true;
    sixtyOne.rects = {{0, 0, 640, 640}};
    cases.push_back(sixtyOne);
    return cases;
}

class DeltaEdgeCases : public DeltaEncoderTest, public ::testing::WithParamInterface<EdgeCase> {};

TEST_P(DeltaEdgeCases, RectanglesAndFlags) {
    const EdgeCase& c = GetParam();
    auto frame = makeFrame(c.width, c.height);
    Packet first = packetOf(frame, c.width, c.height);
    // Nothing precedes the first frame, so it is sent whole; the delta case is the second packet.
    ASSERT_EQ(first.flags, 1) << "the first packet is a full frame";

    for (auto [x, y] : c.pixels) touchPixel(frame, c.width, x, y);
    for (auto [tx, ty] : c.tiles) touchTile(frame, c.width, c.height, tx, ty);
    Packet p = packetOf(frame, c.width, c.height);
    EXPECT_EQ(p.flags, c.fullFrame ? 1 : 0);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    std::vector<Rect> got;
    for (const auto& r : p.rects) {
        got.push_back({r.x, r.y, r.w, r.h});
        // Every rect carries a JPEG whose decoded size must match the rect it claims.
        auto img = decodeJpeg(r.jpeg);
        ASSERT_TRUE(img.has_value());
        EXPECT_EQ(img->width, r.w);
        EXPECT_EQ(img->height, r.h);
    }
    EXPECT_EQ(got, c.rects);

    // The reference now matches the frame: the same frame again changes nothing.
    Encoded again = encode(frame, c.width, c.height);
    EXPECT_TRUE(again.ok);
    // A successful encode that finds no change writes no bytes at all.
    EXPECT_TRUE(again.bytes.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, DeltaEdgeCases, ::testing::ValuesIn(edgeCases()),
                         [](const auto& info) {
                             std::string n;
                             for (char ch : info.param.name)
                                 n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return n;
                         });

TEST_F(DeltaEncoderTest, RefusesBadSizes) {
    auto frame = makeFrame(8, 8);
    ByteBuffer out;
    // A width or height of 65536, a zero width or a null frame are each refused, and the output
    // buffer is left empty.
    EXPECT_FALSE(delta.encode(frame.data(), 65536, 1, 80, *jpeg, out));
    EXPECT_FALSE(delta.encode(frame.data(), 1, 65536, 80, *jpeg, out));
    EXPECT_FALSE(delta.encode(frame.data(), 0, 8, 80, *jpeg, out));
    EXPECT_FALSE(delta.encode(nullptr, 8, 8, 80, *jpeg, out));
    EXPECT_TRUE(out.empty());
}

TEST_F(DeltaEncoderTest, RectangleJpegsCarryTheirPixels) {
    const int w = 1920, h = 1080;
    auto frame = makeFrame(w, h);
    packetOf(frame, w, h);
    // Paint a solid block across a tile corner: tiles (2,1),(3,1),(2,2),(3,2) change.
    for (int y = 100; y < 140; ++y) {
        for (int x = 180; x < 220; ++x) {
            uint8_t* p = frame.data() + (static_cast<size_t>(y) * w + x) * 4;
            p[0] = 10, p[1] = 200, p[2] = 30;
        }
    }
    Packet p = packetOf(frame, w, h, 90);
    ASSERT_EQ(p.rects.size(), 1u);
    const auto& r = p.rects[0];
    EXPECT_EQ((Rect{r.x, r.y, r.w, r.h}), (Rect{128, 64, 128, 128}));
    auto img = decodeJpeg(r.jpeg);
    ASSERT_TRUE(img.has_value());
    // Quality 90 is at or above 65, so, as ChromaSubsamplingFollowsQuality shows, colour is kept
    // at full resolution.
    EXPECT_EQ(img->subsampling, TJSAMP_444);
    int worst = 0;
    for (int y = 0; y < r.h; ++y) {
        for (int x = 0; x < r.w; ++x) {
            const uint8_t* a = img->bgra.data() + (static_cast<size_t>(y) * r.w + x) * 4;
            const uint8_t* b = frame.data() + (static_cast<size_t>(r.y + y) * w + r.x + x) * 4;
            for (int ch = 0; ch < 3; ++ch) worst = std::max(worst, std::abs(a[ch] - b[ch]));
        }
    }
    EXPECT_LE(worst, 24) << "decoded rectangle differs from the frame";
}

TEST_F(DeltaEncoderTest, ChromaSubsamplingFollowsQuality) {
    const struct {
        int quality;
        int subsampling;
    } table[] = {{64, TJSAMP_420}, {65, TJSAMP_444}, {100, TJSAMP_444},
                 {0, TJSAMP_420},  {-5, TJSAMP_420}, {101, TJSAMP_444}};
    for (const auto& row : table) {
        // A new encoder for each row makes every packet a first, whole frame, so rects.at(0) is
        // the full 200 by 100 image.
        DeltaEncoder fresh;
        auto frame = makeFrame(200, 100);
        ByteBuffer out;
        ASSERT_TRUE(fresh.encode(frame.data(), 200, 100, row.quality, *jpeg, out)) << row.quality;
        auto p = readPacket(out.data(), out.size());
        ASSERT_TRUE(p.has_value());
        auto img = decodeJpeg(p->rects.at(0).jpeg);
        ASSERT_TRUE(img.has_value()) << row.quality;
        EXPECT_EQ(img->subsampling, row.subsampling) << "quality " << row.quality;
    }
}

// At the qualities of a slow link a block of plain colour is encoded with Huffman tables of its
// own (much smaller, same picture); busy blocks, and every block at the default quality, keep the
// standard tables. Each row compares with TurboJPEG's own encoding of the same block.
TEST_F(DeltaEncoderTest, FlatBlocksOnASlowLinkGetTablesOfTheirOwn) {
    constexpr int w = 640, h = 360;
    std::vector<uint8_t> flat(w * h * 4), busy(w * h * 4);
    for (int i = 0; i < w * h; ++i) {
        flat[i * 4] = 200, flat[i * 4 + 1] = 120, flat[i * 4 + 2] = 60, flat[i * 4 + 3] = 255;
        // Multiplying the index by a large odd constant spreads its bits across the bytes, so busy
        // pixels look like noise.
        const uint32_t v = static_cast<uint32_t>(i) * 2654435761u;
        busy[i * 4] = v >> 24, busy[i * 4 + 1] = v >> 16, busy[i * 4 + 2] = v >> 8;
        busy[i * 4 + 3] = 255;
    }
    // The reference size: TurboJPEG's own 4:2:0 encoding at the same quality with its standard
    // tables.
    const auto standard = [&](const std::vector<uint8_t>& px, int q) {
        tjhandle t = tjInitCompress();
        unsigned char* out = nullptr;
        unsigned long length = 0;
        EXPECT_EQ(
            tjCompress2(t, px.data(), w, w * 4, h, TJPF_BGRX, &out, &length, TJSAMP_420, q, 0), 0);
        tjFree(out);
        tjDestroy(t);
        return static_cast<size_t>(length);
    };
    const struct {
        const char* name;
        const std::vector<uint8_t>* pixels;
        int quality;
        bool ownTables;
    } table[] = {{"flat at 40", &flat, 40, true},
                 {"flat at 55", &flat, 55, true},
                 {"flat at 56", &flat, 56, false},
                 {"flat at 64", &flat, 64, false},
                 {"busy at 40", &busy, 40, false}};
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        ByteBuffer out;
        ASSERT_TRUE(jpeg->beginBatch());
        ASSERT_TRUE(jpeg->encode(row.pixels->data(), w, h, w * 4, row.quality, false, out));
        jpeg->endBatch();
        const size_t plain = standard(*row.pixels, row.quality);
        if (row.ownTables) {
            // Own tables must bring the size under 60% of the standard one (out * 10 < plain * 6).
            EXPECT_LT(out.size() * 10, plain * 6) << "not much smaller than " << plain;
        } else {
            // Without own tables the output must be exactly as long as TurboJPEG's.
            EXPECT_EQ(out.size(), plain);
        }
        auto img = decodeJpeg(std::vector<uint8_t>(out.data(), out.data() + out.size()));
        ASSERT_TRUE(img.has_value());
        ASSERT_EQ(img->width, w);
        EXPECT_EQ(img->subsampling, TJSAMP_420);
        if (row.pixels == &flat) {
            int worst = 0;
            // Every 97th pixel is sampled; the flat colour must come back within 3 per channel.
            for (int i = 0; i < w * h * 4; i += 4 * 97)
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(int(img->bgra[i + k]) - int(flat[i + k])));
            EXPECT_LE(worst, 3);
        }
    }
}

TEST_F(DeltaEncoderTest, RequestedFullFrameEvenWhenUnchangedSize) {
    auto frame = makeFrame(640, 480);
    packetOf(frame, 640, 480);
    touchPixel(frame, 640, 1, 1);
    // After one changed pixel, a requested keyframe still sends the whole 640 by 480 frame with
    // flags 1, and the request is cleared once it has been sent.
    delta.requestFullFrame();
    Packet p = packetOf(frame, 640, 480);
    EXPECT_EQ(p.flags, 1);
    ASSERT_EQ(p.rects.size(), 1u);
    EXPECT_EQ((Rect{p.rects[0].x, p.rects[0].y, p.rects[0].w, p.rects[0].h}),
              (Rect{0, 0, 640, 480}));
    EXPECT_FALSE(delta.fullFramePending());
}

TEST_F(DeltaEncoderTest, SizeChangeSendsFullFrame) {
    auto a = makeFrame(640, 480);
    packetOf(a, 640, 480);
    auto b = makeFrame(480, 640);
    // The same pixel count with the width and height swapped still counts as a size change.
    EXPECT_EQ(packetOf(b, 480, 640).flags, 1);
}

// An encoder that fails on its n-th JPEG.
class FailingJpeg final : public JpegEncoder {
public:
    FailingJpeg(JpegEncoder& real, int failAt) : real_(real), failAt_(failAt) {}
    bool beginBatch() override { return real_.beginBatch(); }
    void endBatch() noexcept override { real_.endBatch(); }
    bool encode(const uint8_t* px, int w, int h, int stride, int q, bool noSub,
                ByteBuffer& out) override {
        // calls_ counts every encode on this wrapper, including those inside one packet, so failAt
        // 2 fails the second rectangle of a packet.
        if (++calls_ == failAt_) return false;
        return real_.encode(px, w, h, stride, q, noSub, out);
    }

private:
    JpegEncoder& real_;
    int failAt_;
    int calls_ = 0;
};

TEST_F(DeltaEncoderTest, FailedJpegLeavesReferenceAndKeyframeRequest) {
    auto frame = makeFrame(640, 640);
    FailingJpeg failFirst(*jpeg, 1);
    ByteBuffer out;
    // The first packet is a keyframe, so failing its one JPEG fails the whole encode.
    EXPECT_FALSE(delta.encode(frame.data(), 640, 640, 80, failFirst, out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(delta.fullFramePending()) << "the owed keyframe is still owed";

    packetOf(frame, 640, 640);
    touchTile(frame, 640, 640, 1, 1);
    // Tiles (1, 1) and (5, 5) are far apart, so the packet has two rects and the second JPEG is
    // the one that fails.
    touchTile(frame, 640, 640, 5, 5);
    FailingJpeg failSecond(*jpeg, 2);
    EXPECT_FALSE(delta.encode(frame.data(), 640, 640, 80, failSecond, out));
    EXPECT_TRUE(out.empty());
    // The failed packet was not applied to the reference: the same two tiles come again.
    Packet p = packetOf(frame, 640, 640);
    EXPECT_EQ(p.flags, 0);
    EXPECT_EQ(p.rects.size(), 2u);
}

TEST_F(DeltaEncoderTest, SteadyStreamDoesNotGrowBuffers) {
    const int w = 1280, h = 720;
    auto a = makeFrame(w, h, 0);
    auto b = a;
    touchTile(b, w, h, 3, 3);
    ByteBuffer out;
    ASSERT_TRUE(delta.encode(a.data(), w, h, 80, *jpeg, out));
    ASSERT_TRUE(delta.encode(b.data(), w, h, 80, *jpeg, out));
    // After the first two encodes the buffer has reached its working size; the loop below
    // alternates a one-tile change back and forth, so each encode writes a similar small packet.
    const size_t capacity = out.capacity();
    const uint8_t* storage = out.data();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(delta.encode((i % 2 ? b : a).data(), w, h, 80, *jpeg, out));
        ASSERT_FALSE(out.empty());
    }
    // Same capacity and same storage address mean the 20 encodes reused the buffer and never
    // reallocated it.
    EXPECT_EQ(out.capacity(), capacity);
    EXPECT_EQ(out.data(), storage);
}

}  // namespace
}  // namespace quorvel::native
