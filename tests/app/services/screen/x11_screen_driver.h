#pragma once

// Drives the X display of the test (DISPLAY): paints on the root window, reads it back, moves the
// pointer and sets its shape. Xlib stays inside the .cpp (its macros clash with Qt and gtest).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::screen_test {

class X11ScreenDriver {
public:
    X11ScreenDriver();
    ~X11ScreenDriver();
    bool ok() const;
    int width() const;
    int height() const;
    void fill(int x, int y, int w, int h, uint32_t rgb);
    // Moves the area's content up by dy pixels (as a scrolling window does); the bottom dy rows
    // keep their old content.
    void scrollUp(int x, int y, int w, int h, int dy);
    // 0x00RRGGBB pixels of the area, rows top-down.
    std::vector<uint32_t> grab(int x, int y, int w, int h);
    void warpPointer(int x, int y);
    // Moves the pointer as a device does (XTest), as opposed to a program's warp.
    void movePointer(int x, int y);
    // A solid w x h ARGB cursor with its hot spot, installed on the root window.
    void setCursor(int w, int h, int hotX, int hotY, uint32_t argb);
    // Runs xrandr with these arguments on the display; returns its exit code.
    int xrandr(const std::string& args);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace quorvel::screen_test
