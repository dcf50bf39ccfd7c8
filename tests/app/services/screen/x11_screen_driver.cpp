/*
 * Implements X11ScreenDriver on one Xlib connection to DISPLAY, opened in the constructor and kept
 * in Impl together with a GC and the last cursor installed. Every drawing, pointer and cursor call
 * ends with XSync, so the server has applied it before the call returns, and a following grab or
 * screen capture sees it. ok must be checked first: the other methods use the connection without
 * testing it.
 */
#include "x11_screen_driver.h"

#include <cstdlib>

// Xlib last: its macros must not reach any other header.
#include <X11/Xcursor/Xcursor.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace quorvel::screen_test {

struct X11ScreenDriver::Impl {
    Display* dpy = nullptr;
    Window root = 0;
    GC gc = nullptr;
    Cursor cursor = 0;
};

X11ScreenDriver::X11ScreenDriver() : d(std::make_unique<Impl>()) {
    d->dpy = XOpenDisplay(nullptr);
    // Without a display the other Impl members stay empty; ok then reports false and the
    // destructor does nothing.
    if (!d->dpy) return;
    d->root = DefaultRootWindow(d->dpy);
    d->gc = XCreateGC(d->dpy, d->root, 0, nullptr);
    // IncludeInferiors lets fills and copies on the root also cover any child windows mapped on
    // it, instead of being clipped by them.
    XSetSubwindowMode(d->dpy, d->gc, IncludeInferiors);
}

X11ScreenDriver::~X11ScreenDriver() {
    if (!d->dpy) return;
    if (d->cursor) XFreeCursor(d->dpy, d->cursor);
    if (d->gc) XFreeGC(d->dpy, d->gc);
    XCloseDisplay(d->dpy);
}

bool X11ScreenDriver::ok() const {
    return d->dpy != nullptr;
}

int X11ScreenDriver::width() const {
    return DisplayWidth(d->dpy, DefaultScreen(d->dpy));
}

int X11ScreenDriver::height() const {
    return DisplayHeight(d->dpy, DefaultScreen(d->dpy));
}

void X11ScreenDriver::fill(int x, int y, int w, int h, uint32_t rgb) {
    XSetForeground(d->dpy, d->gc, rgb);
    XFillRectangle(d->dpy, d->root, d->gc, x, y, unsigned(w), unsigned(h));
    XSync(d->dpy, False);
}

void X11ScreenDriver::scrollUp(int x, int y, int w, int h, int dy) {
    // Copies the strip that starts dy rows lower onto the top of the area, and the height h - dy
    // keeps the source inside the area: for h = 100 and dy = 10, rows y+10 to y+99 land on y to
    // y+89.
    XCopyArea(d->dpy, d->root, d->root, d->gc, x, y + dy, unsigned(w), unsigned(h - dy), x, y);
    XSync(d->dpy, False);
}

std::vector<uint32_t> X11ScreenDriver::grab(int x, int y, int w, int h) {
    std::vector<uint32_t> out;
    XImage* image = XGetImage(d->dpy, d->root, x, y, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    if (!image) return out;
    // Reading each pixel with XGetPixel and masking to 24 bits gives row-major values that do not
    // depend on the image's byte order.
    out.reserve(size_t(w) * h);
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
            out.push_back(uint32_t(XGetPixel(image, col, row)) & 0xFFFFFF);
    XDestroyImage(image);
    return out;
}

void X11ScreenDriver::warpPointer(int x, int y) {
    XWarpPointer(d->dpy, 0, d->root, 0, 0, 0, 0, x, y);
    XSync(d->dpy, False);
}

void X11ScreenDriver::movePointer(int x, int y) {
    // A screen number of -1 means the screen the pointer is on, and CurrentTime sends the motion
    // at once.
    XTestFakeMotionEvent(d->dpy, -1, x, y, CurrentTime);
    XSync(d->dpy, False);
}

void X11ScreenDriver::setCursor(int w, int h, int hotX, int hotY, uint32_t argb) {
    XcursorImage* image = XcursorImageCreate(w, h);
    image->xhot = unsigned(hotX);
    image->yhot = unsigned(hotY);
    for (int i = 0; i < w * h; ++i) image->pixels[i] = argb;
    Cursor cursor = XcursorImageLoadCursor(d->dpy, image);
    XcursorImageDestroy(image);
    XDefineCursor(d->dpy, d->root, cursor);
    // The old cursor is freed only after the new one is defined on the root, so the root never
    // points at a freed cursor.
    if (d->cursor) XFreeCursor(d->dpy, d->cursor);
    d->cursor = cursor;
    XSync(d->dpy, False);
}

int X11ScreenDriver::xrandr(const std::string& args) {
    const char* display = DisplayString(d->dpy);
    const std::string cmd =
        "DISPLAY=" + std::string(display) + " xrandr " + args + " >/dev/null 2>&1";
    // The command's output goes to /dev/null, so only the value std::system returns shows the
    // outcome.
    return std::system(cmd.c_str());
}

}  // namespace quorvel::screen_test
