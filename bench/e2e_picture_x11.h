// The two X clients of bench_e2e_picture, kept apart from the rest because Xlib's macros clash
// with ordinary C++ names: a probe window that covers the host's display and changes its picture
// in known ways, and a watcher that reads the controller's display pixels through XShm.
//
// Threads: each object owns its own X connection and is used from one thread at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::bench {

using Clock = std::chrono::steady_clock;

// The bits of a frame number drawn as blocks, followed by their complement, so a half-updated
// picture (some blocks from one frame, some from the next) is recognised and skipped.
constexpr int kBarcodeBits = 12;
constexpr int kBarcodeBlock = 40;  // host pixels per block side
constexpr int kBarcodeX = 40, kBarcodeY = 40;

class PictureProbe {
public:
    PictureProbe(const std::string& display, int width, int height);
    ~PictureProbe();
    bool ok() const;

    // Grey background, a few lines of text and the square in the given state.
    void drawStatic(bool squareWhite);
    // Only the square changes; answers when the X server has it (after XSync).
    Clock::time_point flipSquare(bool white);
    // The upper half: text scrolled by `frame` steps and the frame number as a barcode.
    Clock::time_point drawScrollFrame(int frame);

    // Host pixels of the square.
    static constexpr int kSquareX = 860, kSquareY = 700, kSquareSide = 200;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

class PixelWatcher {
public:
    explicit PixelWatcher(const std::string& display);
    ~PixelWatcher();
    bool ok() const;

    // Mean luminance (0..255) of a small square of screen pixels centred at (x, y).
    std::optional<int> luminance(int x, int y, int half = 3);
    // The frame number whose barcode the screen shows, with block centres mapped by `map`
    // from host to screen pixels (scale and offset), or nothing when it does not read cleanly.
    std::optional<int> barcode(double offsetX, double offsetY, double scale);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace quorvel::bench
