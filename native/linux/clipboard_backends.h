// The Linux clipboards behind clipboard_backend.h (clipboard_linux.cpp picks one per session):
// X11 selections, or on a Wayland session the wlroots data-control protocol where the compositor
// offers it. Same contracts as the functions in clipboard_backend.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "clipboard_backend.h"

namespace quorvel::native::clip {

// Nothing a clipboard holds for us is larger (a 32768 x 32768 image is 4 GiB raw; PNGs of real
// screenshots are far smaller). Bounds what another program can make us allocate.
inline constexpr size_t kMaxTransferBytes = 256u * 1024 * 1024;

// "image/png" contents, both ways (B, G, R, A pixels, top row first).
bool pngToPixels(const uint8_t* data, size_t size, Pixels& out);
std::vector<uint8_t> pixelsToPng(const uint8_t* bgra, int32_t width, int32_t height);
// A BMP file (a 14-byte file header and a DIB) to pixels.
bool bmpToPixels(const std::vector<uint8_t>& bmp, Pixels& out);

}  // namespace quorvel::native::clip

namespace quorvel::native::clip::x11 {

uint32_t sequence();
bool hasImage();
bool readImage(Pixels& out);
bool setImage(const uint8_t* bgra, int32_t width, int32_t height);

}  // namespace quorvel::native::clip::x11

namespace quorvel::native::clip::wlr {

// Whether the compositor offers data control for the seat; asked once, on the first call (which
// starts the clipboard thread).
bool available();
uint32_t sequence();
bool hasImage();
bool readImage(Pixels& out);
bool setImage(const uint8_t* bgra, int32_t width, int32_t height);
bool readText(std::u16string& out);
bool setText(const std::u16string& text);

}  // namespace quorvel::native::clip::wlr
