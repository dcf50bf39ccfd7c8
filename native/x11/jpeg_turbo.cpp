// JPEG encoding with libjpeg-turbo. The compressor writes straight into the caller's packet
// buffer, sized beforehand with tjBufSize, so a steady stream of packets allocates nothing.
#include <turbojpeg.h>

#include <algorithm>
#include <memory>

#include "jpeg_encoder.h"

namespace quorvel::native {
namespace {

struct TjDestroy {
    void operator()(void* handle) const noexcept { tjDestroy(handle); }
};
using TjHandle = std::unique_ptr<void, TjDestroy>;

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
