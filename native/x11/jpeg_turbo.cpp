// JPEG encoding with libjpeg-turbo. The compressor writes straight into the caller's packet
// buffer, sized beforehand with tjBufSize, so a steady stream of packets allocates nothing.
//
// On a slow link (the qualities below the default that adaptive quality picks there) bytes cost
// more than encoder time, and a slow link is often a lossy one, where every packet of a frame
// may wait for a retransmission. A block that the standard Huffman tables already squeeze below
// kFlatBytesPerPixel (backgrounds, panels, a page of plain colour) is then encoded again with
// tables made for it: a flat full-HD frame shrinks from about 33 KB to 12.5 KB for a few more
// milliseconds. Busy blocks keep the first encoding: tables made for them save 3-6 % at two to
// four times the encode time.
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

// After <cstdio>: it needs FILE and size_t declared first.
#include <jpeglib.h>

#include "jpeg_encoder.h"

namespace quorvel::native {
namespace {

struct TjDestroy {
    void operator()(void* handle) const noexcept { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

constexpr int kSlowLinkQuality = 55;
constexpr double kFlatBytesPerPixel = 0.05;

// Everything libjpeg writes during one encode lives here, on the heap: after an error's longjmp
// only memory reached through a pointer is safe to read.
struct OptimizedEncode {
    jpeg_error_mgr errors{};
    std::jmp_buf failed{};
    jpeg_compress_struct compressor{};
    bool created = false;
    unsigned char* jpeg = nullptr;  // libjpeg's malloc
    unsigned long length = 0;

    ~OptimizedEncode() {
        if (created) jpeg_destroy_compress(&compressor);
        std::free(jpeg);
    }
};

[[noreturn]] void failEncode(j_common_ptr info) {
    std::longjmp(reinterpret_cast<OptimizedEncode*>(info->client_data)->failed, 1);
}

void ignoreMessage(j_common_ptr, int) {}

// One baseline JPEG with Huffman tables computed for this block; appended to `out`.
bool encodeWithOwnTables(const uint8_t* bgra, int w, int h, int stride, int quality,
                         bool noSubsampling, ByteBuffer& out) {
    auto state = std::make_unique<OptimizedEncode>();
    OptimizedEncode* e = state.get();
    jpeg_compress_struct& c = e->compressor;
    c.err = jpeg_std_error(&e->errors);
    e->errors.error_exit = failEncode;
    e->errors.emit_message = ignoreMessage;
    c.client_data = e;
    if (setjmp(e->failed)) return false;  // `state` frees what libjpeg made
    jpeg_create_compress(&c);
    e->created = true;
    jpeg_mem_dest(&c, &e->jpeg, &e->length);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 4;
    c.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&c);  // YCbCr, 4:2:0
    jpeg_set_quality(&c, quality, TRUE);
    c.optimize_coding = TRUE;
    c.dct_method = JDCT_ISLOW;  // what the compressor above uses
    if (noSubsampling) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(bgra + static_cast<size_t>(c.next_scanline) * stride);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    if (!e->jpeg || e->length == 0) return false;
    out.append(e->jpeg, e->length);
    return true;
}

class TurboJpegEncoder final : public JpegEncoder {
public:
    // The compressor is created on the first batch and kept for the life of the encoder.
    bool beginBatch() override {
        if (!handle_) handle_.reset(tjInitCompress());
        return handle_ != nullptr;
    }
    void endBatch() noexcept override {}

    bool encode(const uint8_t* bgra, int w, int h, int stride, int quality, bool noSubsampling,
                ByteBuffer& out) override {
        if (!handle_ || !bgra || w < 1 || h < 1 || stride < w * 4) return false;
        const int subsampling = noSubsampling ? TJSAMP_444 : TJSAMP_420;
        const unsigned long bound = tjBufSize(w, h, subsampling);
        if (bound == static_cast<unsigned long>(-1)) return false;
        const size_t start = out.size();
        out.reserve(start + bound);
        unsigned char* dst = out.data() + start;
        unsigned long length = bound;
        const int q = std::clamp(quality, 1, 100);
        if (tjCompress2(handle_.get(), bgra, w, stride, h, TJPF_BGRX, &dst, &length, subsampling, q,
                        TJFLAG_NOREALLOC) != 0) {
            return false;
        }
        if (length == 0 || length > bound) return false;
        out.resize(start + length);
        if (q <= kSlowLinkQuality &&
            static_cast<double>(length) < kFlatBytesPerPixel * static_cast<double>(w) * h) {
            ByteBuffer tighter;
            if (encodeWithOwnTables(bgra, w, h, stride, q, noSubsampling, tighter) &&
                tighter.size() < length) {
                out.resize(start);
                out.append(tighter.data(), tighter.size());
            }
        }
        return true;
    }

private:
    TjHandle handle_;
};

}  // namespace

std::unique_ptr<JpegEncoder> createJpegEncoder() {
    return std::make_unique<TurboJpegEncoder>();
}

}  // namespace quorvel::native
