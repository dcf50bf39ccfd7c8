/*
 * Turns a frame into a packet of JPEG-coded rectangles relative to the frame the viewer last
 * received. encode compares the frame with reference_ tile by tile (scanChangedTiles marks dirty_)
 * and merges marked tiles into rectangles (mergeTiles). It falls back to one whole-frame rectangle
 * on a forced keyframe, a size change, or too many changed tiles. PacketWriter frames each
 * rectangle around the JPEG bytes appended to the same output. reference_ and forceFull_ change
 * only after every rectangle has been encoded, so a failed call leaves the next one comparing
 * against what was actually sent.
 */
#include "delta_encoder.h"

#include <algorithm>
#include <cstring>

#include "packet_writer.h"

namespace quorvel::native {

int DeltaEncoder::scanChangedTiles(const uint8_t* pixels, int width, int height, int tilesX,
                                   int tilesY) {
    const size_t stride = static_cast<size_t>(width) * 4;
    // The bytes of one tile's row; the last tile column may be narrower, so offsets are clamped to
    // stride.
    const size_t tileBytes = kTileEdge * 4;
    const uint8_t* ref = reference_.data();
    int count = 0;
    for (int ty = 0; ty < tilesY; ++ty) {
        // dirty_ holds one byte per tile, tilesX per tile row; encode zeroes it before each scan.
        uint8_t* rowMarks = dirty_.data() + static_cast<size_t>(ty) * tilesX;
        // Counts this tile row's unmarked tiles, so the pixel-row loop stops once all are marked.
        int unmarked = tilesX;
        const int yEnd = std::min(ty * kTileEdge + kTileEdge, height);
        for (int y = ty * kTileEdge; y < yEnd && unmarked > 0; ++y) {
            const uint8_t* a = pixels + static_cast<size_t>(y) * stride;
            const uint8_t* b = ref + static_cast<size_t>(y) * stride;
            // Compare each run of still-unmarked tiles with one memcmp first: on an unchanged
            // screen this makes the scan one compare per pixel row. Only a run that differs is
            // compared tile by tile to find which tiles changed.
            int tx = 0;
            while (tx < tilesX) {
                if (rowMarks[tx]) {
                    ++tx;
                    continue;
                }
                int end = tx + 1;
                while (end < tilesX && !rowMarks[end]) ++end;
                const size_t from = static_cast<size_t>(tx) * tileBytes;
                // Clamped for the partial last tile: with width kTileEdge+10, tile 1 compares only
                // 40 bytes.
                const size_t to = std::min(static_cast<size_t>(end) * tileBytes, stride);
                if (std::memcmp(a + from, b + from, to - from) != 0) {
                    for (int t = tx; t < end; ++t) {
                        const size_t off = static_cast<size_t>(t) * tileBytes;
                        const size_t len = std::min(tileBytes, stride - off);
                        if (std::memcmp(a + off, b + off, len) != 0) {
                            rowMarks[t] = 1;
                            ++count;
                            --unmarked;
                        }
                    }
                }
                // The scan moves past the run whether or not it differed.
                tx = end;
            }
        }
    }
    // Because dirty_ starts zeroed, this equals the total number of marked tiles.
    return count;
}

// Each tile row is split into runs of marked tiles. A run grows a rectangle from the row above
// only when it spans exactly the same columns; otherwise it opens a new one. For example, tiles
// 2..4 marked in rows 0 and 1 give {2,0,5,2}; if row 1 marks only 2..3, two rectangles result.
void DeltaEncoder::mergeTiles(int tilesX, int tilesY) {
    rects_.clear();
    open_.clear();
    for (int j = 0; j < tilesY; ++j) {
        const uint8_t* row = dirty_.data() + static_cast<size_t>(j) * tilesX;
        nextOpen_.clear();
        // One flag per open rectangle; those not continued in this row are closed below.
        continued_.assign(open_.size(), 0);
        int k = 0;
        while (k < tilesX) {
            if (!row[k]) {
                ++k;
                continue;
            }
            int l = k;
            while (l < tilesX && row[l]) ++l;
            bool extended = false;
            for (size_t i = 0; i < open_.size(); ++i) {
                TileRect& r = open_[i];
                if (!continued_[i] && r.x0 == k && r.x1 == l && r.y1 == j) {
                    r.y1 = j + 1;
                    continued_[i] = 1;
                    nextOpen_.push_back(r);
                    extended = true;
                    break;
                }
            }
            if (!extended) nextOpen_.push_back(TileRect{k, j, l, j + 1});
            k = l;
        }
        for (size_t i = 0; i < open_.size(); ++i) {
            if (!continued_[i]) rects_.push_back(open_[i]);
        }
        open_.swap(nextOpen_);
    }
    // Rectangles still open after the last row are closed here.
    rects_.insert(rects_.end(), open_.begin(), open_.end());

    // Too many rectangles collapse into their bounding box, which may re-encode unchanged tiles.
    if (rects_.size() > kMaxRects) {
        TileRect box = rects_.front();
        for (const TileRect& r : rects_) {
            box.x0 = std::min(box.x0, r.x0);
            box.y0 = std::min(box.y0, r.y0);
            box.x1 = std::max(box.x1, r.x1);
            box.y1 = std::max(box.y1, r.y1);
        }
        rects_.clear();
        rects_.push_back(box);
    }
}

bool DeltaEncoder::encode(const uint8_t* pixels, int width, int height, int quality,
                          JpegEncoder& jpeg, ByteBuffer& out) {
    out.clear();
    rects_.clear();
    if (!pixels || width <= 0 || height <= 0 || width > kMaxFrameEdge || height > kMaxFrameEdge)
        return false;

    const size_t stride = static_cast<size_t>(width) * 4;
    const size_t total = stride * static_cast<size_t>(height);
    // Rounded up: a width of 2*kTileEdge+1 gives 3 tile columns, the last one pixel wide.
    const int tilesX = (width + kTileEdge - 1) / kTileEdge;
    const int tilesY = (height + kTileEdge - 1) / kTileEdge;
    const TileRect whole{0, 0, tilesX, tilesY};

    bool full =
        forceFull_ || width != refWidth_ || height != refHeight_ || reference_.size() != total;
    if (!full) {
        dirty_.assign(static_cast<size_t>(tilesX) * tilesY, 0);
        const int changed = scanChangedTiles(pixels, width, height, tilesX, tilesY);
        // No change returns true with out empty and the reference untouched; the engine reports
        // this as nothing new.
        if (changed == 0) return true;
        // When more than kFullFrameShare of all tiles changed, one whole-frame rectangle replaces
        // the merge.
        if (changed > tilesX * kFullFrameShare * tilesY) {
            full = true;
        } else {
            mergeTiles(tilesX, tilesY);
        }
    }
    if (full) {
        rects_.clear();
        rects_.push_back(whole);
    }
    // Also true when the merge alone yields the whole grid, so the packet is flagged as a full
    // frame either way.
    const bool fullFrame = rects_.size() == 1 && rects_.front() == whole;

    JpegBatch batch(jpeg);
    if (!batch.ok()) return false;
    PacketWriter writer(out, fullFrame, static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                        static_cast<uint16_t>(rects_.size()));
    // At or above kFullChromaQuality, chroma is encoded without subsampling.
    const bool noSubsampling = quality >= kFullChromaQuality;
    for (const TileRect& r : rects_) {
        const int x = r.x0 * kTileEdge;
        const int y = r.y0 * kTileEdge;
        // Right and bottom edge rectangles are clamped to the frame.
        const int w = std::min(r.x1 * kTileEdge, width) - x;
        const int h = std::min(r.y1 * kTileEdge, height) - y;
        writer.beginRect(static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                         static_cast<uint16_t>(w), static_cast<uint16_t>(h));
        // Points into the full frame and passes the full stride, so the rectangle is encoded in
        // place without a copy.
        const uint8_t* origin =
            pixels + static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 4;
        if (!jpeg.encode(origin, w, h, static_cast<int>(stride), quality, noSubsampling, out)) {
            // Cleared so no partial packet is left; the reference and forceFull_ stay as they
            // were.
            out.clear();
            return false;
        }
        writer.endRect();
    }

    // Only now, with every rectangle encoded, does the reference become what the viewer has.
    if (fullFrame || reference_.size() != total) {
        // A full frame, or a reference of the wrong size, replaces the reference as a whole.
        reference_.resize(total);
        std::memcpy(reference_.data(), pixels, total);
    } else {
        // Otherwise only the encoded rectangles are copied, row by row, into the reference.
        for (const TileRect& r : rects_) {
            const size_t x = static_cast<size_t>(r.x0) * kTileEdge;
            const size_t y = static_cast<size_t>(r.y0) * kTileEdge;
            const size_t w =
                std::min(static_cast<size_t>(r.x1) * kTileEdge, static_cast<size_t>(width)) - x;
            const size_t h =
                std::min(static_cast<size_t>(r.y1) * kTileEdge, static_cast<size_t>(height)) - y;
            for (size_t row = y; row < y + h; ++row) {
                const size_t off = row * stride + x * 4;
                std::memcpy(reference_.data() + off, pixels + off, w * 4);
            }
        }
    }
    refWidth_ = width;
    refHeight_ = height;
    // A forced keyframe is cleared only here, after a complete packet.
    forceFull_ = false;
    return true;
}

}  // namespace quorvel::native
