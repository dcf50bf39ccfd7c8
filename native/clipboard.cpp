// rs_clip_*: the read buffer and the calls into the platform's clipboard.
#include "rs_clip.h"

#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "abi_guard.h"
#include "clipboard_backend.h"

namespace quorvel::native::clip {

namespace {

// Guards the read buffer. Taken by every export; the backends take their own lock after it.
std::mutex& bufferMutex() {
    // One mutex serialises access to both the image and the text buffer.
    static std::mutex m;
    return m;
}
Pixels& readBuffer() {
    static Pixels* p = new Pixels;  // never destroyed: exports may run during process exit
    return *p;
}
std::u16string& textBuffer() {
    static auto* t = new std::u16string;  // as above
    return *t;
}

// Reads a little-endian 32-bit field, as DIB headers store them: the bytes 40, 0, 0, 0 give 40.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace

// Header fields are read at their fixed BITMAPINFOHEADER offsets: size at 0, width at 4, height at
// 8, bit count at 14, compression at 16, colours used at 32.
bool dibToPixels(const uint8_t* dib, size_t size, Pixels& out) {
    if (!dib || size < 40) return false;
    const uint32_t headerSize = le32(dib);
    const int32_t width = int32_t(le32(dib + 4));
    const int32_t height = int32_t(le32(dib + 8));
    const uint16_t bpp = uint16_t(dib[14] | dib[15] << 8);
    const uint32_t compression = le32(dib + 16);
    const uint32_t colours = le32(dib + 32);
    constexpr uint32_t kRgb = 0, kBitFields = 3;
    if (bpp != 32 && bpp != 24) return false;
    if (compression != kRgb && compression != kBitFields) return false;
    // A negative height means top-down rows. INT32_MIN is excluded because negating it overflows.
    if (width <= 0 || height == 0 || height == INT32_MIN) return false;
    const int64_t rows = height < 0 ? -int64_t(height) : int64_t(height);
    // The colour-table limit and the side limits bound the 64-bit offset arithmetic below.
    if (width > kMaxSide || rows > kMaxSide || headerSize < 40 || colours > 256) return false;
    // Pixel data follows the header and a colour table of 4-byte entries. With bit fields and a
    // 40-byte header, three 4-byte masks sit after the header, hence the 12; larger headers
    // already contain the masks.
    uint64_t start = uint64_t(headerSize) + 4ull * colours;
    if (compression == kBitFields && headerSize == 40) start += 12;
    // Each row is padded to a multiple of 4 bytes: width 3 at 24 bits is 72 bits, which becomes 3
    // words, or 12 bytes.
    const uint64_t stride = ((uint64_t(width) * bpp + 31) / 32) * 4;
    // Computed in 64 bits, so a huge header or colour count cannot wrap the bounds check.
    if (uint64_t(size) < start + uint64_t(rows) * stride) return false;
    out.bgra.resize(size_t(width) * size_t(rows) * 4);
    const size_t step = bpp / 8;
    for (int64_t i = 0; i < rows; ++i) {
        // For bottom-up data, output row i comes from source row rows-1-i.
        const int64_t src = height < 0 ? i : rows - 1 - i;
        const uint8_t* s = dib + start + uint64_t(src) * stride;
        uint8_t* d = out.bgra.data() + size_t(i) * size_t(width) * 4;
        // Only B, G and R are copied; any fourth source byte is skipped and alpha is forced to
        // 255.
        for (int32_t x = 0; x < width; ++x, s += step, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 255;
        }
    }
    out.width = width;
    out.height = int32_t(rows);
    return true;
}

// Positive height marks the rows bottom-up. Planes is 1, the compression field stays 0 from the
// zero fill, and bytes 20..23 carry the image size.
std::vector<uint8_t> pixelsToDib(const uint8_t* bgra, int32_t width, int32_t height) {
    const size_t row = size_t(width) * 4;
    std::vector<uint8_t> dib(40 + row * size_t(height), 0);
    put32(&dib[0], 40);
    put32(&dib[4], uint32_t(width));
    put32(&dib[8], uint32_t(height));
    put16(&dib[12], 1);
    put16(&dib[14], 32);
    put32(&dib[20], uint32_t(row * size_t(height)));
    for (int32_t y = 0; y < height; ++y)
        std::memcpy(&dib[40 + size_t(height - 1 - y) * row], bgra + size_t(y) * row, row);
    return dib;
}

}  // namespace quorvel::native::clip

using namespace quorvel::native;

// A uint32 value, not a boolean, so it is guarded by hand; an exception reads as sequence 0.
RS_API uint32_t rs_clip_get_sequence(void) {
    try {
        return clip::sequence();
    } catch (...) {
        return 0;
    }
}

RS_API int32_t rs_clip_has_image(void) {
    return guardBool([] { return clip::hasImage(); });
}

// First half of a two-step read: the caller then calls rs_clip_copy_image with at least
// width*height*4 bytes. The image is read into a local first, so a failed read keeps the previous
// buffer, and the backend is not called under bufferMutex.
RS_API int32_t rs_clip_read_image(int32_t* width, int32_t* height) {
    return guardBool([&] {
        if (!width || !height) return false;
        clip::Pixels next;
        if (!clip::readImage(next)) return false;
        std::lock_guard lock(clip::bufferMutex());
        clip::readBuffer() = std::move(next);
        *width = clip::readBuffer().width;
        *height = clip::readBuffer().height;
        return true;
    });
}

// The capacity must cover the whole buffer; for example, a 10x5 image needs 200. An empty buffer
// (nothing read yet) succeeds without touching dest.
RS_API int32_t rs_clip_copy_image(uint8_t* dest, int32_t capacity) {
    return guardBool([&] {
        std::lock_guard lock(clip::bufferMutex());
        const auto& buffer = clip::readBuffer().bgra;
        if (capacity < 0 || size_t(capacity) < buffer.size()) return false;
        if (!buffer.empty()) {
            if (!dest) return false;
            std::memcpy(dest, buffer.data(), buffer.size());
        }
        return true;
    });
}

// The same side limit as the read path, checked before the backend sees the data.
RS_API int32_t rs_clip_set_image(const uint8_t* pixels, int32_t width, int32_t height) {
    return guardBool([&] {
        if (!pixels || width <= 0 || height <= 0) return false;
        if (width > clip::kMaxSide || height > clip::kMaxSide) return false;
        return clip::setImage(pixels, width, height);
    });
}

RS_API int32_t rs_clip_text_supported(void) {
    return guardBool([] { return clip::textSupported(); });
}

// The length is counted in UTF-16 units and must fit the int32 out-parameter.
RS_API int32_t rs_clip_read_text(int32_t* length) {
    return guardBool([&] {
        if (!length) return false;
        std::u16string next;
        if (!clip::readText(next) || next.size() > size_t(INT32_MAX)) return false;
        std::lock_guard lock(clip::bufferMutex());
        clip::textBuffer() = std::move(next);
        *length = int32_t(clip::textBuffer().size());
        return true;
    });
}

RS_API int32_t rs_clip_copy_text(uint16_t* dest, int32_t capacity) {
    return guardBool([&] {
        std::lock_guard lock(clip::bufferMutex());
        const std::u16string& text = clip::textBuffer();
        // Capacity is counted in UTF-16 units, not bytes.
        if (capacity < 0 || size_t(capacity) < text.size()) return false;
        if (!text.empty()) {
            if (!dest) return false;
            std::memcpy(dest, text.data(), text.size() * sizeof(char16_t));
        }
        return true;
    });
}

RS_API int32_t rs_clip_set_text(const uint16_t* units, int32_t count) {
    return guardBool([&] {
        if (count < 0 || (count > 0 && !units)) return false;
        // A count of 0 sets empty text. memcpy bridges uint16_t and char16_t, which are distinct
        // types.
        std::u16string text(size_t(count), u'\0');
        if (count > 0) std::memcpy(text.data(), units, size_t(count) * sizeof(char16_t));
        return clip::setText(text);
    });
}
