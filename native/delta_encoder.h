// Tile-based delta encoder: compares each frame with the last one the viewer was sent,
// merges the changed 64 x 64 tiles into at most 12 rectangles and writes them as one delta
// packet with a JPEG per rectangle.
//
// One process-wide instance lives beside the capture engine and is driven by the capture
// worker's thread only; it has no locks.
#pragma once

#include <cstdint>
#include <vector>

#include "byte_buffer.h"
#include "jpeg_encoder.h"

namespace quorvel::native {

inline constexpr int kTileEdge = 64;
inline constexpr int kMaxFrameEdge = 65535;
inline constexpr double kFullFrameShare = 0.6;
inline constexpr size_t kMaxRects = 12;

// A rectangle in tile units, ends exclusive.
struct TileRect {
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    friend bool operator==(const TileRect&, const TileRect&) = default;
};

class DeltaEncoder {
public:
    // The next packet is a full frame (after a capture initialisation or shutdown, or when the
    // viewer asks for a keyframe).
    void requestFullFrame() { forceFull_ = true; }
    bool fullFramePending() const { return forceFull_; }

    // Encodes the W x H frame of B, G, R, A pixels (stride W x 4) at `pixels`.
    // Returns false on failure (bad size, JPEG failure) with `out` empty and the reference and
    // the full-frame request untouched. Returns true with `out` empty when no tile changed;
    // otherwise `out` holds the packet and the reference is what the packet tells the viewer.
    bool encode(const uint8_t* pixels, int width, int height, int quality, JpegEncoder& jpeg,
                ByteBuffer& out);

    // The rectangles of the last packet written (tile units), for measurements.
    const std::vector<TileRect>& lastRects() const { return rects_; }

private:
    // Marks the tiles that differ from the reference; returns how many.
    int scanChangedTiles(const uint8_t* pixels, int width, int height, int tilesX, int tilesY);
    // Merges the marked tiles into rects_.
    void mergeTiles(int tilesX, int tilesY);

    ByteBuffer reference_;
    int refWidth_ = 0;
    int refHeight_ = 0;
    bool forceFull_ = true;

    // Scratch kept between frames so a steady stream allocates nothing.
    std::vector<uint8_t> dirty_;
    std::vector<TileRect> rects_;
    std::vector<TileRect> open_;
    std::vector<TileRect> nextOpen_;
    std::vector<uint8_t> continued_;
};

}  // namespace quorvel::native
