#pragma once

// The bitmap every GDI path here draws into or reads from: 32 bits per pixel, rows top-down,
// so that row 0 is the top of the picture as in the rest of the library.

#include <windows.h>

namespace quorvel::native {

inline BITMAPINFO topDownDib32(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // negative: top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

}  // namespace quorvel::native
