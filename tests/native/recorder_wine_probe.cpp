// A Windows program run under Wine by wine_probe.sh: loads the cross-built
// quorvel_native.dll and drives its rs_rec_* exports through Media Foundation. Prints
// "FAIL ..." and exits 1 on a failure; a "NOTE ..." line says when this Wine has no H.264
// encoder for the sink writer, so only the refusals and the clean failure are checked.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "windows_probe.h"

namespace {

using windows_probe::bind;
using windows_probe::failures;

using StartFn = int32_t (*)(const uint16_t*, int32_t, int32_t, int32_t);
using WriteFn = int32_t (*)(const uint8_t*, int32_t, int32_t, int64_t);
using IntFn = int32_t (*)();

#define CHECK(cond, what)                              \
    do {                                               \
        if (!(cond)) {                                 \
            std::printf("FAIL %s: %s\n", #cond, what); \
            ++failures;                                \
        }                                              \
    } while (0)

const uint16_t* u16(const wchar_t* text) {
    return reinterpret_cast<const uint16_t*>(text);
}

}  // namespace

int main() {
    HMODULE lib = windows_probe::loadNative();
    if (!lib) return 1;
    auto start = bind<StartFn>(lib, "rs_rec_start");
    auto write = bind<WriteFn>(lib, "rs_rec_write_frame");
    auto stop = bind<IntFn>(lib, "rs_rec_stop");
    auto recording = bind<IntFn>(lib, "rs_rec_is_recording");
    if (failures) return 1;

    std::vector<uint8_t> frame(size_t(320) * 240 * 4, 0x80);
    CHECK(stop() == 0, "stop without a recording");
    CHECK(write(frame.data(), 320, 240, 0) == 0, "a frame without a recording");
    CHECK(start(u16(L"probe.mp4"), 1, 240, 10) == 0, "width below 2");
    CHECK(start(u16(L"probe.mp4"), 320, 240, 0) == 0, "no frame rate");
    CHECK(recording() == 0, "nothing runs after refusals");

    DeleteFileW(L"probe.mp4");
    if (start(u16(L"probe.mp4"), 321, 241, 10) != 1) {
        CHECK(recording() == 0, "a failed start keeps nothing");
        CHECK(write(frame.data(), 320, 240, 0) == 0, "no frames after a failed start");
        std::printf("NOTE this Wine's Media Foundation cannot start an H.264 MP4 sink writer\n");
    } else {
        CHECK(recording() == 1, "recording after start");
        CHECK(start(u16(L"second.mp4"), 320, 240, 10) == 0, "a second recording at once");
        for (int i = 0; i < 10; ++i) {
            for (size_t p = 0; p < frame.size(); p += 4) frame[p] = uint8_t(i * 20);
            CHECK(write(frame.data(), 320, 240, int64_t(i) * 1'000'000) == 1, "frame written");
        }
        CHECK(stop() == 1, "finalised");
        CHECK(recording() == 0, "stopped");
        WIN32_FILE_ATTRIBUTE_DATA info{};
        CHECK(GetFileAttributesExW(L"probe.mp4", GetFileExInfoStandard, &info) &&
                  info.nFileSizeLow > 0,
              "the file has content");
    }
    if (failures) return 1;
    std::printf("OK recorder\n");
    return 0;
}
