// The baseline JPEG encoder behind the delta packets and the whole-frame JPEG export.
// One implementation per platform: libjpeg-turbo on Linux, the Windows Imaging Component
// on Windows.
#pragma once

#include <cstdint>
#include <memory>

#include "byte_buffer.h"

namespace quorvel::native {

// Quality from which chroma is kept at full resolution (4:4:4) in delta packets; the lower
// adaptive-quality levels use 4:2:0.
inline constexpr int kFullChromaQuality = 65;

class JpegEncoder {
public:
    virtual ~JpegEncoder() = default;

    // Brackets a batch of encodes made on the calling thread (on Windows: the COM apartment
    // and one imaging factory per batch). false when the codec cannot be set up; every encode
    // of the batch then fails.
    virtual bool beginBatch() = 0;
    virtual void endBatch() noexcept = 0;

    // Appends one JPEG of the w x h block of B, G, R, A pixels at `bgra` (rows `stride` bytes
    // apart; alpha is dropped) to `out`. Quality is clamped to 1..100. With `noSubsampling`
    // the chroma is 4:4:4, else 4:2:0. On failure returns false with `out` as it was.
    virtual bool encode(const uint8_t* bgra, int w, int h, int stride, int quality,
                        bool noSubsampling, ByteBuffer& out) = 0;
};

// The platform's encoder. Keeps its codec state for reuse; used by one thread at a time.
std::unique_ptr<JpegEncoder> createJpegEncoder();

// Scope of one batch.
class JpegBatch {
public:
    explicit JpegBatch(JpegEncoder& encoder) : encoder_(encoder), ok_(encoder.beginBatch()) {}
    ~JpegBatch() {
        if (ok_) encoder_.endBatch();
    }
    JpegBatch(const JpegBatch&) = delete;
    JpegBatch& operator=(const JpegBatch&) = delete;
    bool ok() const { return ok_; }

private:
    JpegEncoder& encoder_;
    bool ok_;
};

}  // namespace quorvel::native
