// The clipboard family's X11 backend against a real X server and a real X clipboard client
// (xclip): images we place are pasted by xclip as PNG (large ones through INCR), images xclip
// holds are read back as pixels, and every owner change moves the change counter.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "rs_clip.h"

namespace {

using namespace std::chrono_literals;

// Function pointers to the five clipboard exports, filled in by name at run time instead of
// through the linker.
struct Api {
    uint32_t (*sequence)();
    int32_t (*hasImage)();
    int32_t (*read)(int32_t*, int32_t*);
    int32_t (*copy)(uint8_t*, int32_t);
    int32_t (*set)(const uint8_t*, int32_t, int32_t);
};

// The library at QUORVEL_NATIVE_PATH is loaded once, on the first call, because of the
// function-local static. A missing library or a missing export throws with the reason, so no test
// ever calls through a null pointer. If the lambda throws, the static stays uninitialised and the
// next call tries again.
Api& api() {
    static Api a = [] {
        void* lib = dlopen(QUORVEL_NATIVE_PATH, RTLD_NOW);
        if (!lib) throw std::runtime_error(dlerror());
        Api r{};
        r.sequence = reinterpret_cast<uint32_t (*)()>(dlsym(lib, "rs_clip_get_sequence"));
        r.hasImage = reinterpret_cast<int32_t (*)()>(dlsym(lib, "rs_clip_has_image"));
        r.read =
            reinterpret_cast<int32_t (*)(int32_t*, int32_t*)>(dlsym(lib, "rs_clip_read_image"));
        r.copy = reinterpret_cast<int32_t (*)(uint8_t*, int32_t)>(dlsym(lib, "rs_clip_copy_image"));
        r.set = reinterpret_cast<int32_t (*)(const uint8_t*, int32_t, int32_t)>(
            dlsym(lib, "rs_clip_set_image"));
        if (!r.sequence || !r.hasImage || !r.read || !r.copy || !r.set)
            throw std::runtime_error("clipboard exports missing");
        return r;
    }();
    return a;
}

// Fills a buffer of w*h BGRA pixels from a generator seeded with `seed`, so every run gives the
// same bytes. Each fourth byte (alpha) is 255. For example, 3x2 gives 24 bytes, with 255 at
// indices 3, 7, 11, 15, 19 and 23.
std::vector<uint8_t> noise(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = (i % 4 == 3) ? 255 : uint8_t(rng());
    return px;
}

// Uses the libpng simplified API. The first call only measures the encoded size, the second writes
// into a buffer of that size, and the resize trims it to the bytes actually written. A stride of 0
// means rows are w*4 bytes with no padding.
std::vector<uint8_t> encodePng(const std::vector<uint8_t>& bgra, int w, int h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_BGRA;
    png_alloc_size_t size = 0;
    png_image_write_get_memory_size(image, size, 0, bgra.data(), 0, nullptr);
    std::vector<uint8_t> out(size);
    png_image_write_to_memory(&image, out.data(), &size, 0, bgra.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// Setting the format after the header is read makes libpng convert any stored layout into BGRA.
// PNG_IMAGE_SIZE then gives w*h*4 bytes, which is 24 for a 3x2 image. Returns false when the
// header or the data cannot be decoded.
bool decodePng(const std::string& bytes, std::vector<uint8_t>& bgra, int& w, int& h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return false;
    image.format = PNG_FORMAT_BGRA;
    bgra.resize(PNG_IMAGE_SIZE(image));
    w = int(image.width);
    h = int(image.height);
    return png_image_finish_read(&image, nullptr, bgra.data(), 0, nullptr) != 0;
}

// Captures the whole standard output of a shell command in 64 KiB chunks. Gives an empty string if
// the pipe cannot be opened. The command's exit status is not examined.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

// xclip serving a file as the clipboard until it loses the selection or is stopped.
class XclipOwner {
public:
    // The child replaces itself with xclip, which takes the selection. If exec fails, the child
    // leaves with 127 rather than returning into the test. If fork fails, pid_ stays -1.
    XclipOwner(const std::string& type, const std::string& path) {
        pid_ = fork();
        if (pid_ == 0) {
            execlp("xclip", "xclip", "-quiet", "-selection", "clipboard", "-t", type.c_str(), "-i",
                   path.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    // Terminates and reaps xclip, so the selection loses its owner and no zombie is left behind.
    ~XclipOwner() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

// Polls every 20 ms. After the deadline it asks once more, so a condition that becomes true just
// at the end still counts as true.
bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 5s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return pred();
}

// mkstemp replaces the X's with a unique name. An empty path means the file could not be created
// or fully written. The caller unlinks the file.
std::string tempFile(const std::vector<uint8_t>& bytes) {
    char name[] = "/tmp/quorvel-clip-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) return {};
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) return {};
    close(fd);
    return name;
}

TEST(NativeClipboardX11, ImagesWePlaceArePastedByOtherClientsAsPng) {
    // Small: one property. Large (about 4 MB of PNG): INCR.
    struct Case {
        int w, h;
    };
    for (Case c : {Case{3, 2}, Case{1200, 900}}) {
        SCOPED_TRACE(c.w);
        const uint32_t before = api().sequence();
        // Seeding with the width gives the two cases different pixels.
        const std::vector<uint8_t> px = noise(c.w, c.h, unsigned(c.w));
        ASSERT_EQ(api().set(px.data(), c.w, c.h), 1);
        // The counter moving shows that the library has taken ownership before xclip asks for
        // anything.
        EXPECT_TRUE(waitFor([&] { return api().sequence() != before; }));
        const std::string targets = run("xclip -selection clipboard -t TARGETS -o");
        EXPECT_NE(targets.find("image/png"), std::string::npos) << targets;
        const std::string png = run("xclip -selection clipboard -t image/png -o");
        std::vector<uint8_t> back;
        int w = 0, h = 0;
        ASSERT_TRUE(decodePng(png, back, w, h)) << png.size();
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(h, c.h);
        EXPECT_EQ(back, px);
        // Our own image reads back through the same path other programs use.
        EXPECT_EQ(api().hasImage(), 1);
        int32_t rw = 0, rh = 0;
        ASSERT_EQ(api().read(&rw, &rh), 1);
        std::vector<uint8_t> copy(size_t(rw) * rh * 4);
        // A buffer one byte short of w*h*4 must be refused.
        EXPECT_EQ(api().copy(copy.data(), int32_t(copy.size()) - 1), 0);
        ASSERT_EQ(api().copy(copy.data(), int32_t(copy.size())), 1);
        EXPECT_EQ(copy, px);
    }
}

TEST(NativeClipboardX11, ImagesOtherClientsHoldAreReadAsPixels) {
    for (int side : {4, 1500}) {
        SCOPED_TRACE(side);
        const std::vector<uint8_t> px = noise(side, side / 2, unsigned(side) + 7);
        const std::string path = tempFile(encodePng(px, side, side / 2));
        const uint32_t before = api().sequence();
        {
            XclipOwner owner("image/png", path);
            // The owner change is awaited first, then the image flag is polled as well rather than
            // checked once.
            ASSERT_TRUE(waitFor([&] { return api().sequence() != before; }));
            ASSERT_TRUE(waitFor([&] { return api().hasImage() == 1; }));
            int32_t w = 0, h = 0;
            ASSERT_EQ(api().read(&w, &h), 1);
            ASSERT_EQ(w, side);
            ASSERT_EQ(h, side / 2);
            std::vector<uint8_t> back(size_t(w) * h * 4);
            ASSERT_EQ(api().copy(back.data(), int32_t(back.size())), 1);
            EXPECT_EQ(back, px);
        }
        unlink(path.c_str());
    }
}

// A text owner still moves the counter, but it offers no image.
TEST(NativeClipboardX11, TextIsNoImage) {
    const std::string path = tempFile({'h', 'i'});
    const uint32_t before = api().sequence();
    XclipOwner owner("UTF8_STRING", path);
    ASSERT_TRUE(waitFor([&] { return api().sequence() != before; }));
    EXPECT_EQ(api().hasImage(), 0);
    int32_t w = 0, h = 0;
    EXPECT_EQ(api().read(&w, &h), 0);
    unlink(path.c_str());
}

// Zero or negative sizes, a null pixel source, null size pointers and a null buffer with a
// negative length each answer 0.
TEST(NativeClipboardX11, BadArgumentsFail) {
    const uint8_t px[4] = {};
    EXPECT_EQ(api().set(px, 0, 1), 0);
    EXPECT_EQ(api().set(px, 1, -1), 0);
    EXPECT_EQ(api().set(nullptr, 1, 1), 0);
    EXPECT_EQ(api().read(nullptr, nullptr), 0);
    EXPECT_EQ(api().copy(nullptr, -1), 0);
}

}  // namespace
