#include "linux/clipboard_text.h"

namespace quorvel::native::clip {

std::u16string fromUtf8(const std::vector<uint8_t>& in) {
    std::u16string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
        const uint8_t b = in[i];
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (b < 0x80) {
            cp = b;
        } else {
            // Lead bytes: C2..DF two, E0..EF three, F0..F4 four; any other starts nothing.
            const size_t need = b >= 0xF5 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
            if (need > 0 && need <= 4 && i + need <= in.size()) {
                char32_t v = b & (0x7F >> need);
                bool ok = true;
                for (size_t k = 1; k < need; ++k) {
                    if ((in[i + k] & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    v = v << 6 | (in[i + k] & 0x3F);
                }
                const char32_t min = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
                if (ok && v >= min && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                    cp = v;
                    len = need;
                }
            }
        }
        if (cp >= 0x10000) {
            out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += len;
    }
    return out;
}

std::vector<uint8_t> toUtf8(const std::u16string& in) {
    std::vector<uint8_t> out;
    out.reserve(in.size() * 3);
    for (size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
            in[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(uint8_t(cp));
        } else if (cp < 0x800) {
            out.push_back(uint8_t(0xC0 | cp >> 6));
            out.push_back(uint8_t(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(uint8_t(0xE0 | cp >> 12));
            out.push_back(uint8_t(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(uint8_t(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(uint8_t(0xF0 | cp >> 18));
            out.push_back(uint8_t(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(uint8_t(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(uint8_t(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace quorvel::native::clip
