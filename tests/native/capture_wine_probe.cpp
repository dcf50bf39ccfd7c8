// A Windows program run under Wine by wine_probe.sh: loads the cross-built
// quorvel_native.dll and drives its GDI capture, WIC JPEG/delta encoding, cursor and MAC
// exports against a window of known colour. Prints "FAIL ..." and exits 1 on a failure;
// "NOTE ..." lines report what Wine does not provide (DXGI desktop duplication).
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "windows_probe.h"

namespace {

using windows_probe::bind;
using windows_probe::failures;
using windows_probe::pump;

using EnumerateFn = int32_t (*)(int32_t*, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*,
                                int32_t);
using InitFn = int32_t (*)(int32_t);
using GetFrameFn = int32_t (*)(uint8_t*, int32_t, int32_t*, int32_t*, uint32_t);
using GetJpegFn = int32_t (*)(int32_t, uint32_t, int32_t*, int32_t*, uint8_t**, int32_t*);
using GetDeltaFn = int32_t (*)(int32_t, uint32_t, int32_t, uint8_t**, int32_t*);
using FreeFn = void (*)(uint8_t*);
using IntFn = int32_t (*)();
using VoidFn = void (*)();
using CursorStateFn = int32_t (*)(int32_t*, int32_t*, int32_t*, int64_t*);
using CursorShapeFn = int32_t (*)(uint8_t*, int32_t, int32_t*, int32_t*, int32_t*, int32_t*);
using WaitFn = int32_t (*)(int32_t);
using MacFn = int32_t (*)(char*, int32_t);

// Records a failure without stopping. It prints the condition's text and a printf-style message,
// then increments the shared count, so main keeps probing and returns 1 at the end.
#define CHECK(cond, ...)                     \
    do {                                     \
        if (!(cond)) {                       \
            std::printf("FAIL %s: ", #cond); \
            std::printf(__VA_ARGS__);        \
            std::printf("\n");               \
            ++failures;                      \
        }                                    \
    } while (0)

uint16_t u16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
// The top byte is widened to uint32_t before the 24-bit shift; as an int, a byte of 0x80 or more
// shifted that far would not fit.
uint32_t u32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The luma sampling factors of a baseline JPEG (0x11 = no chroma subsampling), or -1.
int lumaSampling(const uint8_t* jpeg, size_t n) {
    // Looks only for an SOF0 (FF C0) marker. After it come the length (2 bytes), precision (1),
    // height (2), width (2), component count (1) and the first component's id (1), so i + 11 is
    // that component's sampling byte. The loop bound keeps that read inside the data, and starting
    // at 2 skips the SOI marker.
    for (size_t i = 2; i + 11 < n; ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) return jpeg[i + 11];
    }
    return -1;
}

}  // namespace

int main() {
    HMODULE lib = windows_probe::loadNative();
    if (!lib) return 1;
    auto enumerate = bind<EnumerateFn>(lib, "rs_capture_enumerate_monitors");
    auto init = bind<InitFn>(lib, "rs_capture_init");
    auto initGdi = bind<InitFn>(lib, "rs_capture_init_gdi");
    auto getFrame = bind<GetFrameFn>(lib, "rs_capture_get_frame");
    auto getJpeg = bind<GetJpegFn>(lib, "rs_capture_get_frame_jpeg");
    auto getDelta = bind<GetDeltaFn>(lib, "rs_capture_get_frame_delta");
    auto jpegFree = bind<FreeFn>(lib, "rs_jpeg_free");
    auto mode = bind<IntFn>(lib, "rs_capture_get_mode");
    auto width = bind<IntFn>(lib, "rs_capture_get_width");
    auto height = bind<IntFn>(lib, "rs_capture_get_height");
    auto shutdown = bind<VoidFn>(lib, "rs_capture_shutdown");
    auto cursorState = bind<CursorStateFn>(lib, "rs_cursor_get_state");
    auto cursorShape = bind<CursorShapeFn>(lib, "rs_cursor_get_shape");
    auto mac = bind<MacFn>(lib, "rs_net_get_primary_mac");
    auto askConsent = bind<IntFn>(lib, "rs_capture_ask_consent");
    auto waitCursor = bind<WaitFn>(lib, "rs_cursor_wait_change");
    // A nonzero failure count at this point ends the probe before any bound pointer is called.
    if (failures) return 1;

    // Windows gives no notice of pointer movement: the app keeps polling.
    CHECK(waitCursor(0) == -1, "no cursor notices");

    // Windows has no question of its own before a capture: the answer is at once a yes.
    CHECK(askConsent() == 1, "the desktop's consent is given without asking");

    int32_t idx[8], ws[8], hs[8], prim[8], ls[8], ts[8];
    // A capacity of 8 caps how many entries are written; the return value is the monitor count.
    const int32_t monitors = enumerate(idx, ws, hs, prim, ls, ts, 8);
    std::printf("monitors: %d\n", monitors);
    if (monitors < 1) {
        std::printf(
            "NOTE DXGI enumeration unavailable under this Wine; GDI capture cannot pick a "
            "monitor\n");
        // With no monitor the later checks cannot run, so the probe ends with whatever has failed
        // so far.
        return failures ? 1 : 0;
    }
    std::printf("monitor 0: %dx%d at %d,%d primary %d\n", ws[0], hs[0], ls[0], ts[0], prim[0]);
    CHECK(prim[0] == 1 && ls[0] == 0 && ts[0] == 0, "monitor 0 is the primary at the origin");

    // A red top-most window at a known place.
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hbrBackground = CreateSolidBrush(RGB(255, 0, 0));
    wc.lpszClassName = L"QuorvelProbe";
    RegisterClassW(&wc);
    // A popup covering x 100..299 and y 120..269 of the screen, kept above other windows and
    // painted red by the class brush.
    HWND window = CreateWindowExW(WS_EX_TOPMOST, L"QuorvelProbe", L"probe", WS_POPUP | WS_VISIBLE,
                                  100, 120, 200, 150, nullptr, nullptr, wc.hInstance, nullptr);
    UpdateWindow(window);

    // GDI capture.
    CHECK(initGdi(0) == 0, "GDI init");
    // Mode 2 is the GDI source; the DXGI source is tried later and only reported.
    CHECK(mode() == 2, "mode %d", mode());
    const int w = width(), h = height();
    std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 4);
    int32_t ow = 0, oh = 0;
    bool red = false;
    // Up to 200 attempts 25 ms apart, about five seconds, for the red window to appear in a
    // captured frame.
    for (int i = 0; i < 200 && !red; ++i) {
        pump();
        if (getFrame(frame.data(), static_cast<int32_t>(frame.size()), &ow, &oh, 0) != 0) continue;
        // Pixel (150, 180) lies inside the window. In the row-major BGRA frame its bytes start at
        // (180 * w + 150) * 4, so red reads as B 0, G 0, R 255, A 255.
        const uint8_t* p = frame.data() + (static_cast<size_t>(180) * w + 150) * 4;
        red = p[0] == 0 && p[1] == 0 && p[2] == 255 && p[3] == 255;
        if (!red) Sleep(25);
    }
    CHECK(red, "GDI capture shows the red window at (150, 180)");
    CHECK(ow == w && oh == h, "frame size %dx%d", ow, oh);
    // A buffer one byte short of w * h * 4 must be rejected with status 4.
    CHECK(getFrame(frame.data(), static_cast<int32_t>(frame.size()) - 1, &ow, &oh, 0) == 4,
          "buffer too small");

    // Whole-frame JPEG through WIC.
    uint8_t* data = nullptr;
    int32_t length = 0;
    CHECK(getJpeg(80, 100, &ow, &oh, &data, &length) == 0, "jpeg");
    // FF D8 is the JPEG start-of-image marker.
    CHECK(data && length > 2 && data[0] == 0xFF && data[1] == 0xD8, "jpeg starts with SOI");
    if (data)
        std::printf("jpeg: %d bytes, luma sampling 0x%02X\n", length, lumaSampling(data, length));
    // Buffers allocated by the DLL go back through its own free export.
    jpegFree(data);

    // Delta packets through WIC: keyframe, nothing new, one moved window.
    data = nullptr;
    // A third argument of 1 asks for a keyframe, so the packet must hold one record covering the
    // whole frame.
    CHECK(getDelta(80, 0, 1, &data, &length) == 0, "delta keyframe");
    // 24 bytes are the 12-byte header plus one 12-byte record header; shorter data skips the field
    // checks.
    if (data && length >= 24) {
        CHECK(std::memcmp(data, "QVD1", 4) == 0, "magic");
        CHECK(data[4] == 1, "full-frame flag %d", data[4]);
        CHECK(u16(data + 6) == w && u16(data + 8) == h && u16(data + 10) == 1, "header");
        // The first record's width and height sit at offsets 12 + 4 and 12 + 6.
        CHECK(u16(data + 16) == w && u16(data + 18) == h, "one full rectangle");
        // The record's JPEG length, at 12 + 8, plus the 24 header bytes must equal the packet
        // size, so there is exactly one record and nothing after it.
        CHECK(u32(data + 20) + 24 == static_cast<uint32_t>(length), "record length");
        const int sampling = lumaSampling(data + 24, length - 24);
        std::printf("delta keyframe: %d bytes, luma sampling 0x%02X\n", length, sampling);
        // 0x11 means full-resolution chroma. Other values are reported, not counted as failures.
        if (sampling != 0x11)
            std::printf("NOTE this Wine's JPEG encoder ignores JpegYCrCbSubsampling\n");
    }
    jpegFree(data);
    // data points at something non-null so the check below proves the export clears both outputs
    // when nothing has changed.
    data = reinterpret_cast<uint8_t*>(&length);
    CHECK(getDelta(80, 0, 0, &data, &length) == 1 && data == nullptr && length == 0,
          "unchanged screen");
    // Moving the window 64 pixels to the right changes the screen, so a later delta must carry a
    // partial packet.
    SetWindowPos(window, HWND_TOPMOST, 100 + 64, 120, 200, 150, SWP_SHOWWINDOW);
    int status = 1;
    // Retries while the status is 1 (nothing new), for up to about five seconds.
    for (int i = 0; i < 200 && status == 1; ++i) {
        pump();
        status = getDelta(80, 0, 0, &data, &length);
        if (status == 1) Sleep(25);
    }
    CHECK(status == 0, "delta after moving the window: %d", status);
    if (status == 0 && data) {
        CHECK(data[4] == 0, "a partial packet");
        std::printf("delta after move: %d rectangle(s), %d bytes\n", u16(data + 10), length);
    }
    jpegFree(data);

    // DXGI duplication: report only; Wine may not implement it.
    const int32_t dxgi = init(0);
    std::printf("NOTE DXGI duplication init under Wine: %d\n", dxgi);
    // A frame, with a 500 ms wait, is requested only when this source starts.
    if (dxgi == 0) {
        const int32_t s = getFrame(frame.data(), static_cast<int32_t>(frame.size()), &ow, &oh, 500);
        std::printf("NOTE DXGI duplication frame: %d\n", s);
    }
    shutdown();
    CHECK(mode() == 0, "mode after shutdown");
    // After shutdown the delta export must return status 2 instead of a packet.
    CHECK(getDelta(80, 0, 0, &data, &length) == 2, "delta after shutdown");

    // Cursor: the system arrow over our window, read back as straight RGBA.
    SetCursorPos(150, 180);
    // The pointer sits at (150, 180), the same point checked inside the red window, showing the
    // system arrow.
    SetCursor(LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW)));
    pump();
    int32_t cx, cy, visible;
    int64_t handle;
    CHECK(cursorState(&cx, &cy, &visible, &handle) == 1, "cursor state");
    std::printf("cursor: %d,%d visible %d handle %lld\n", cx, cy, visible,
                static_cast<long long>(handle));
    CHECK(cx == 150 && cy == 180, "cursor position");
    std::vector<uint8_t> shape(256 * 256 * 4);
    int32_t sw = 0, sh = 0, hx = 0, hy = 0;
    const int32_t shapeOk =
        cursorShape(shape.data(), static_cast<int32_t>(shape.size()), &sw, &sh, &hx, &hy);
    std::printf("cursor shape: %d (%dx%d hot %d,%d)\n", shapeOk, sw, sh, hx, hy);
    // A zero handle leaves no shape to check, so the shape tests are skipped.
    if (handle != 0) {
        CHECK(shapeOk == 1 && sw > 0 && sh > 0, "arrow shape");
        int opaque = 0, clear = 0;
        // Alpha is byte 3 of each RGBA pixel: 255 counts as opaque and 0 as clear, while partly
        // transparent pixels count as neither.
        for (int i = 0; i < sw * sh; ++i) {
            opaque += shape[i * 4 + 3] == 255;
            clear += shape[i * 4 + 3] == 0;
        }
        int white = 0, black = 0;
        for (int i = 0; i < sw * sh; ++i) {
            const uint8_t* p = shape.data() + i * 4;
            white += p[0] == 255 && p[1] == 255 && p[2] == 255 && p[3] == 255;
            black += p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 255;
        }
        std::printf("cursor pixels: %d opaque (%d white, %d black), %d transparent of %d\n", opaque,
                    white, black, clear, sw * sh);
        CHECK(white > 0 && black > 0 && clear > 0, "white arrow, black outline, clear background");
        // A buffer one byte smaller than sw * sh * 4 must be refused with 0.
        CHECK(cursorShape(shape.data(), sw * sh * 4 - 1, &sw, &sh, &hx, &hy) == 0,
              "shape capacity");
    }

    // MAC.
    char text[32];
    std::memset(text, 'x', sizeof text);
    // 17 bytes leave no room for the NUL after the 17-character text, so the call must fail and
    // leave the buffer untouched.
    CHECK(mac(text, 17) == 0 && text[0] == 'x', "short MAC buffer");
    const int32_t macOk = mac(text, sizeof text);
    std::printf("mac: %d %s\n", macOk, macOk ? text : "-");
    // Checked only when a MAC was found: 17 characters, with a colon after the first two hex
    // digits.
    if (macOk) CHECK(std::strlen(text) == 17 && text[2] == ':', "MAC text form");

    DestroyWindow(window);
    std::printf(failures ? "probe: %d failure(s)\n" : "probe: ok\n", failures);
    return failures ? 1 : 0;
}
