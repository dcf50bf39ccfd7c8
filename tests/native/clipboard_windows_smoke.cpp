// Drives the clipboard exports of the Windows backend under Wine: images placed by the library
// and by another clipboard user (a DIB set directly) read back as top-down BGRA pixels.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "rs_clip.h"

static int failures = 0;
#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            std::printf("FAIL %s:%d %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                \
        }                                                              \
    } while (0)

// Puts a packed DIB on the clipboard as another program would.
static bool putDib(const std::vector<unsigned char>& dib) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, dib.size());
    if (!block) return false;
    std::memcpy(GlobalLock(block), dib.data(), dib.size());
    GlobalUnlock(block);
    if (!OpenClipboard(nullptr)) return false;
    EmptyClipboard();
    const bool ok = SetClipboardData(CF_DIB, block) != nullptr;
    CloseClipboard();
    return ok;
}

static std::vector<unsigned char> header(int w, int h, int bpp, size_t pixelBytes) {
    std::vector<unsigned char> d(40 + pixelBytes, 0);
    auto put32 = [&](size_t at, unsigned v) { std::memcpy(&d[at], &v, 4); };
    put32(0, 40);
    put32(4, unsigned(w));
    put32(8, unsigned(h));
    d[12] = 1;
    d[14] = (unsigned char)bpp;
    return d;
}

int main() {
    const uint32_t before = rs_clip_get_sequence();

    // A 2 x 2 image written by the library reads back with the same colours and alpha 255.
    const unsigned char px[16] = {1, 2, 3, 9, 4, 5, 6, 9, 7, 8, 9, 9, 10, 11, 12, 9};
    CHECK(rs_clip_set_image(px, 2, 2) == 1);
    CHECK(rs_clip_get_sequence() != before);
    CHECK(rs_clip_has_image() == 1);
    int32_t w = 0, h = 0;
    CHECK(rs_clip_read_image(&w, &h) == 1);
    CHECK(w == 2 && h == 2);
    unsigned char back[16] = {};
    CHECK(rs_clip_copy_image(back, 15) == 0);
    CHECK(back[0] == 0);
    CHECK(rs_clip_copy_image(back, 16) == 1);
    for (int i = 0; i < 4; ++i) {
        CHECK(back[i * 4] == px[i * 4] && back[i * 4 + 1] == px[i * 4 + 1] &&
              back[i * 4 + 2] == px[i * 4 + 2] && back[i * 4 + 3] == 255);
    }

    // A 24-bit bottom-up DIB of 3 x 2 from another program: 24 bytes, top row first.
    {
        std::vector<unsigned char> d = header(3, 2, 24, 2 * 12);
        // Bottom row first in the file: pixels 10.., then the top row 20...
        for (int x = 0; x < 3; ++x) {
            d[40 + x * 3] = (unsigned char)(10 + x);
            d[40 + x * 3 + 1] = 0;
            d[40 + x * 3 + 2] = 0;
            d[40 + 12 + x * 3] = (unsigned char)(20 + x);
            d[40 + 12 + x * 3 + 1] = 0;
            d[40 + 12 + x * 3 + 2] = 0;
        }
        CHECK(putDib(d));
        CHECK(rs_clip_read_image(&w, &h) == 1);
        CHECK(w == 3 && h == 2);
        unsigned char out[24] = {};
        CHECK(rs_clip_copy_image(out, 24) == 1);
        CHECK(out[0] == 20 && out[4] == 21 && out[8] == 22 && out[12] == 10 && out[3] == 255);
    }
    // Too wide, and 16 bits per pixel: refused.
    {
        CHECK(putDib(header(40000, 1, 32, 40000 * 4)));
        CHECK(rs_clip_read_image(&w, &h) == 0);
        CHECK(putDib(header(2, 2, 16, 8)));
        CHECK(rs_clip_read_image(&w, &h) == 0);
    }
    CHECK(rs_clip_set_image(px, 0, 2) == 0);

    std::printf(failures ? "FAILED %d\n" : "OK\n", failures);
    return failures ? 1 : 0;
}
