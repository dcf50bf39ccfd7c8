// rs_rec_*: the one recording of this process, over the platform's VideoSink.
#include "rs_recorder.h"

#include "abi_guard.h"
#include "recorder_backend.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace quorvel::native {
namespace {

// width and height are the even sizes the sink was opened with. lastTime is the last stamp passed
// to the sink, and -1 means none yet.
struct Recording {
    std::unique_ptr<VideoSink> sink;
    int width = 0;
    int height = 0;
    int fps = 0;
    int64_t lastTime = -1;
    std::vector<uint8_t> staging;  // reused: a steady stream allocates nothing per frame
};

// Guards `current`; every export holds it for its whole run, so a start racing a stop on
// another thread sees either the old recording or none.
std::mutex recorderMutex;
Recording current;

}  // namespace
}  // namespace quorvel::native

using namespace quorvel::native;

// path is a NUL-terminated UTF-16 string. Only one recording at a time: a start during a recording
// returns false.
RS_API int32_t rs_rec_start(const uint16_t* path, int32_t width, int32_t height, int32_t fps) {
    return guardBool([&] {
        std::lock_guard lock(recorderMutex);
        if (current.sink) return false;
        if (!path || width < 2 || height < 2 || fps <= 0) return false;
        std::u16string file;
        for (const uint16_t* p = path; *p; ++p) file.push_back(char16_t(*p));
        if (file.empty()) return false;
        // Odd sizes are rounded down to even, so 641 x 481 records as 640 x 480. staging holds one
        // frame at 4 bytes per pixel.
        const int w = width & ~1;
        const int h = height & ~1;
        auto sink = openVideoSink(file, w, h, fps);
        if (!sink) return false;
        current.staging.assign(size_t(w) * size_t(h) * 4, 0);
        current.sink = std::move(sink);
        current.width = w;
        current.height = h;
        current.fps = fps;
        current.lastTime = -1;
        return true;
    });
}

RS_API int32_t rs_rec_write_frame(const uint8_t* pixels, int32_t width, int32_t height,
                                  int64_t time) {
    return guardBool([&] {
        std::lock_guard lock(recorderMutex);
        if (!current.sink || !pixels || width <= 0 || height <= 0) return false;
        const uint8_t* frame = pixels;
        // For example, recording at 640x480 and given an 800x400 frame, the first 400 rows get 640
        // pixels each and rows 400 to 479 stay black.
        if (width != current.width || height != current.height) {
            // Cropped at the right and bottom, padded with black.
            std::fill(current.staging.begin(), current.staging.end(), uint8_t(0));
            const int rows = std::min(height, current.height);
            const size_t rowBytes = size_t(std::min(width, current.width)) * 4;
            for (int y = 0; y < rows; ++y)
                std::memcpy(current.staging.data() + size_t(y) * size_t(current.width) * 4,
                            pixels + size_t(y) * size_t(width) * 4, rowBytes);
            frame = current.staging.data();
        }
        // Stamps strictly increase: times 100, 100, 90 become 100, 101, 102.
        const int64_t stamp = time > current.lastTime ? time : current.lastTime + 1;
        current.lastTime = stamp;
        // At 30 fps the duration passed is 10,000,000 / 30 = 333,333.
        return current.sink->writeFrame(frame, stamp, 10'000'000 / current.fps);
    });
}

RS_API int32_t rs_rec_stop(void) {
    return guardBool([&] {
        std::lock_guard lock(recorderMutex);
        if (!current.sink) return false;
        std::unique_ptr<VideoSink> sink = std::move(current.sink);
        // The state is cleared before finish(), so even a failing or throwing finish leaves no
        // recording behind and a new start can follow.
        current = Recording{};
        bool finished = false;
        try {
            finished = sink->finish();
        } catch (...) {
            finished = false;
        }
        return finished;
    });
}

RS_API int32_t rs_rec_is_recording(void) {
    return guardBool([&] {
        std::lock_guard lock(recorderMutex);
        return current.sink != nullptr;
    });
}
