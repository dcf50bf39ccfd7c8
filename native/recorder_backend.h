// The platform's video encoder and MP4 writer behind rs_rec_*. The shared part (recorder.cpp)
// owns the one-recording rule, the argument checks, cropping and padding, and the time stamps;
// a backend only encodes frames of exactly the recording's size.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace quorvel::native {

class VideoSink {
public:
    virtual ~VideoSink() = default;
    // `pixels`: width x height x 4 bytes, blue green red unused, rows top-down, no padding.
    // `time` and `duration` in 100-ns units; times strictly increase.
    virtual bool writeFrame(const uint8_t* pixels, int64_t time, int64_t duration) = 0;
    // Completes the file. Called once; the sink is destroyed right after.
    virtual bool finish() = 0;
};

// Nothing (and no file left behind where it can be helped) when any step fails. `width` and
// `height` are even and at least 2, `fps` is positive.
std::unique_ptr<VideoSink> openVideoSink(const std::u16string& path, int width, int height,
                                         int fps);

}  // namespace quorvel::native
