#pragma once

// Binding of rs_rec_start, rs_rec_write_frame and rs_rec_stop (the recorder worker's thread).

#include <QImage>
#include <QString>

#include <cstdint>

namespace quorvel {

class NativeLibraryLoader;

class RecorderBinding {
public:
    // Throws NativeLibraryError when the library cannot be opened or lacks the recorder.
    explicit RecorderBinding(NativeLibraryLoader& loader);

    // False when a recording already runs in this process or the file cannot be set up.
    bool start(const QString& path, int width, int height, int fps) const;
    // `frame` must be QImage::Format_RGB32 (blue, green, red, 255 in memory) without row padding
    // beyond width x 4; `time` in 100-ns units from the start.
    bool writeFrame(const QImage& frame, qint64 time) const;
    bool stop() const;

private:
    using StartFn = int32_t (*)(const uint16_t*, int32_t, int32_t, int32_t);
    using WriteFn = int32_t (*)(const uint8_t*, int32_t, int32_t, int64_t);
    using StopFn = int32_t (*)();
    StartFn start_ = nullptr;
    WriteFn write_ = nullptr;
    StopFn stop_ = nullptr;
};

}  // namespace quorvel
