// The platform side of the clipboard family (native/x11/clipboard_x11.cpp,
// native/windows/clipboard_windows.cpp), and the DIB conversions both use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::native::clip {

// Largest side of an image either way.
inline constexpr int32_t kMaxSide = 32768;

struct Pixels {
    std::vector<uint8_t> bgra;  // top row first, width * 4 bytes a row
    int32_t width = 0;
    int32_t height = 0;
};

uint32_t sequence();
bool hasImage();
bool readImage(Pixels& out);
bool setImage(const uint8_t* bgra, int32_t width, int32_t height);
// Text, where the library serves it (see rs_clip_text_supported); false everywhere else.
bool textSupported();
bool readText(std::u16string& out);
bool setText(const std::u16string& text);

// A packed DIB (BITMAPINFOHEADER or later, optional masks and colour table, then the rows):
// 24 or 32 bits, uncompressed or bit fields, top-down or bottom-up. Alpha is set to 255.
// False for anything else, or when the block is too small for what its header says.
bool dibToPixels(const uint8_t* dib, size_t size, Pixels& out);
// A 40-byte BITMAPINFOHEADER and the rows bottom-up, 32 bits per pixel.
std::vector<uint8_t> pixelsToDib(const uint8_t* bgra, int32_t width, int32_t height);

}  // namespace quorvel::native::clip
