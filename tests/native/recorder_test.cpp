// rs_rec_* on this platform's encoder, read back with FFmpeg's ffprobe.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "recorder_probe.h"
#include "rs_recorder.h"

namespace fs = std::filesystem;
using quorvel::testing::probeVideo;

namespace {

// Each byte becomes one UTF-16 unit, which gives the right text for ASCII paths such as the
// temporary folders and file names these tests use.
std::u16string utf16(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

// The UTF-16 buffer is handed over as uint16_t units and lives until the call returns. fps
// defaults to 10, so one frame lasts 0.1 s.
int32_t start(const fs::path& path, int width, int height, int fps = 10) {
    const std::u16string name = utf16(path.string());
    return rs_rec_start(reinterpret_cast<const uint16_t*>(name.c_str()), width, height, fps);
}

// A picture that differs from frame to frame: a bar moving across a gradient.
std::vector<uint8_t> movingPicture(int width, int height, int index) {
    // Four bytes per pixel, with the size counted in size_t. The fourth byte is always 255. The
    // bar is width/10 wide and steps 17 pixels per frame, wrapping at the width: at width 160,
    // frame 10 puts it at 170 % 160 = 10.
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    const int bar = (index * 17) % width;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 4];
            const bool onBar = x >= bar && x < bar + width / 10;
            p[0] = onBar ? 255 : uint8_t(x * 255 / width);
            p[1] = onBar ? 255 : uint8_t(y * 255 / height);
            p[2] = onBar ? 0 : uint8_t(index * 3);
            p[3] = 255;
        }
    }
    return pixels;
}

class Recorder : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs and separate tests out of each other's
        // files.
        dir_ = fs::temp_directory_path() /
               ("quorvel-recorder-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override {
        // Stopping here means a test that failed mid-recording leaves nothing running. While a
        // recording runs, the next test's start would be refused.
        rs_rec_stop();
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        fs::remove_all(dir_, ignored);
    }
    fs::path dir_;
};

TEST_F(Recorder, TenSecondsOfAChangingPictureIsAnH264Mp4OfThatLength) {
    const fs::path file = dir_ / "ten seconds.mp4";
    ASSERT_EQ(start(file, 640, 360), 1);
    EXPECT_EQ(rs_rec_is_recording(), 1);
    // Time stamps step by 1,000,000 units and 100 frames give 10 s, so one unit is 100 ns. The
    // last frame sits at 9.9 s, and its 0.1 s brings the total to 10 s.
    for (int i = 0; i < 100; ++i) {
        const auto pixels = movingPicture(640, 360, i);
        ASSERT_EQ(rs_rec_write_frame(pixels.data(), 640, 360, int64_t(i) * 1'000'000), 1) << i;
    }
    ASSERT_EQ(rs_rec_stop(), 1);
    EXPECT_EQ(rs_rec_is_recording(), 0);

    const auto video = probeVideo(file.string());
    ASSERT_TRUE(video) << "ffprobe could not read " << file;
    EXPECT_EQ(video->codec, "h264");
    EXPECT_EQ(video->pixelFormat, "yuv420p");
    EXPECT_EQ(video->width, 640);
    EXPECT_EQ(video->height, 360);
    EXPECT_EQ(video->frames, 100);
    EXPECT_NEAR(video->duration, 10.0, 1.0);
}

TEST_F(Recorder, TimeStampsFollowTheCallersClockIncludingStallsAndRepeats) {
    const fs::path file = dir_ / "stall.mp4";
    ASSERT_EQ(start(file, 160, 120), 1);
    // Five frames, a four-second stall, then two frames with the same time stamp.
    const int64_t times[] = {0, 1'000'000, 2'000'000, 3'000'000, 4'000'000, 44'000'000, 44'000'000};
    int index = 0;
    for (int64_t t : times) {
        const auto pixels = movingPicture(160, 120, index++);
        ASSERT_EQ(rs_rec_write_frame(pixels.data(), 160, 120, t), 1);
    }
    ASSERT_EQ(rs_rec_stop(), 1);
    const auto video = probeVideo(file.string());
    ASSERT_TRUE(video);
    // The two frames with the same time stamp both count: 5 + 2 = 7.
    EXPECT_EQ(video->frames, 7);
    // The stall stays in the time line: 4.4 s plus the last frame's 0.1 s.
    EXPECT_NEAR(video->duration, 4.5, 0.3);
}

TEST_F(Recorder, OddSizesAreRoundedDownAndOtherFrameSizesCroppedOrPadded) {
    const fs::path file = dir_ / "odd.mp4";
    // 1365 x 767 comes out as 1364 x 766 in the file. Frames of other sizes are still accepted and
    // counted.
    ASSERT_EQ(start(file, 1365, 767), 1);
    const auto exact = movingPicture(1365, 767, 0);
    EXPECT_EQ(rs_rec_write_frame(exact.data(), 1365, 767, 0), 1);
    const auto smaller = movingPicture(200, 100, 1);
    EXPECT_EQ(rs_rec_write_frame(smaller.data(), 200, 100, 1'000'000), 1);
    const auto larger = movingPicture(1600, 900, 2);
    EXPECT_EQ(rs_rec_write_frame(larger.data(), 1600, 900, 2'000'000), 1);
    ASSERT_EQ(rs_rec_stop(), 1);
    const auto video = probeVideo(file.string());
    ASSERT_TRUE(video);
    EXPECT_EQ(video->width, 1364);
    EXPECT_EQ(video->height, 766);
    EXPECT_EQ(video->frames, 3);
}

TEST_F(Recorder, OneRecordingAtATime) {
    const fs::path first = dir_ / "first.mp4";
    const fs::path second = dir_ / "second.mp4";
    ASSERT_EQ(start(first, 320, 240), 1);
    const auto a = movingPicture(320, 240, 0);
    ASSERT_EQ(rs_rec_write_frame(a.data(), 320, 240, 0), 1);
    // Refused, and the first recording goes on untouched.
    EXPECT_EQ(start(second, 640, 480), 0);
    EXPECT_FALSE(fs::exists(second));
    EXPECT_EQ(rs_rec_is_recording(), 1);
    const auto b = movingPicture(320, 240, 1);
    ASSERT_EQ(rs_rec_write_frame(b.data(), 320, 240, 1'000'000), 1);
    ASSERT_EQ(rs_rec_stop(), 1);
    const auto video = probeVideo(first.string());
    ASSERT_TRUE(video);
    EXPECT_EQ(video->width, 320);
    EXPECT_EQ(video->frames, 2);

    // Free again once stopped.
    ASSERT_EQ(start(second, 640, 480), 1);
    rs_rec_stop();
}

TEST_F(Recorder, RefusesBadArgumentsAndCallsWithoutARecording) {
    const auto pixels = movingPicture(16, 16, 0);
    EXPECT_EQ(rs_rec_stop(), 0);
    EXPECT_EQ(rs_rec_write_frame(pixels.data(), 16, 16, 0), 0);
    // Refused starts: a width or height of 1, a frame rate of 0, a folder that does not exist, and
    // a null path.
    EXPECT_EQ(start(dir_ / "a.mp4", 1, 100), 0);
    EXPECT_EQ(start(dir_ / "a.mp4", 100, 1), 0);
    EXPECT_EQ(start(dir_ / "a.mp4", 100, 100, 0), 0);
    EXPECT_EQ(start(dir_ / "missing folder" / "a.mp4", 100, 100), 0);
    EXPECT_EQ(rs_rec_start(nullptr, 100, 100, 10), 0);
    EXPECT_EQ(rs_rec_is_recording(), 0);
    // A recording runs here, so the refusals below come from the null pixels and zero width, not
    // from there being no recording.
    ASSERT_EQ(start(dir_ / "a.mp4", 16, 16), 1);
    EXPECT_EQ(rs_rec_write_frame(nullptr, 16, 16, 0), 0);
    EXPECT_EQ(rs_rec_write_frame(pixels.data(), 0, 16, 0), 0);
}

// A disk that fills up mid-recording (the file size limit gives the same write error): the
// frames that reached the disk stay playable.
TEST_F(Recorder, AFullDiskLeavesAPlayableFileOfWhatWasWritten) {
    const fs::path file = dir_ / "full.mp4";
    ASSERT_EQ(start(file, 320, 240), 1);
    // Past RLIMIT_FSIZE a write raises SIGXFSZ, which would end the process. Ignoring it turns the
    // overflow into a failing write the recorder can report.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction previousAction {};
    sigaction(SIGXFSZ, &ignore, &previousAction);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    // 256 KiB. The start above already created the file before the limit applied.
    limited.rlim_cur = 256 * 1024;
    setrlimit(RLIMIT_FSIZE, &limited);

    // Noise does not compress, so the limit is reached within a few dozen frames.
    std::mt19937 random(7);
    int written = 0;
    for (int i = 0; i < 400; ++i) {
        std::vector<uint8_t> pixels(320 * 240 * 4);
        for (auto& p : pixels) p = uint8_t(random());
        // The first refused write ends the loop, so written counts only accepted frames.
        if (rs_rec_write_frame(pixels.data(), 320, 240, int64_t(i) * 1'000'000) != 1) break;
        ++written;
    }
    // The stop runs while the limit still holds, so finishing the file meets the same write error.
    // Limit and handler are restored afterwards.
    rs_rec_stop();
    setrlimit(RLIMIT_FSIZE, &previous);
    sigaction(SIGXFSZ, &previousAction, nullptr);
    ASSERT_GT(written, 0);
    ASSERT_LT(written, 400) << "the limit was never reached";

    const auto video = probeVideo(file.string());
    ASSERT_TRUE(video) << "ffprobe could not read what was written";
    EXPECT_EQ(video->width, 320);
    // Up to two accepted frames may be missing from the file: 30 written needs at least 28 read
    // back.
    EXPECT_GE(video->frames, written - 2);
    EXPECT_GT(video->frames, 0);
}

}  // namespace
