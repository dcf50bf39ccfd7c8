/*
 * Draws known pictures on one X display and reads screen pixels back from another. PictureProbe
 * opens its own connection and maps an override-redirect window at the origin, with a GC and an
 * off-screen pixmap of half the window's height. It paints a grey background, text and a square
 * that can be flipped alone, or renders scrolled text plus a barcode into the pixmap and copies it
 * to the window's upper half; each drawing call ends with XSync and returns the time after it.
 * PixelWatcher copies rectangles of the root window into a shared-memory image that only grows,
 * then averages luminance or decodes the barcode from it. The drawing and reading methods use the
 * connection without checking it, so ok() comes first.
 */
#include "e2e_picture_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace quorvel::bench {

namespace {
// Packs 0..255 channels as 0xRRGGBB, e.g. rgb(128, 128, 128) is 0x808080; the value is used
// directly as a pixel, and lum unpacks pixels with the same bit layout.
unsigned long rgb(int r, int g, int b) {
    return (unsigned long)(r << 16 | g << 8 | b);
}
}  // namespace

struct PictureProbe::Impl {
    Display* dpy = nullptr;
    Window window = 0;
    Pixmap scroll = 0;
    GC gc = nullptr;
    int width = 0, height = 0;
};

PictureProbe::PictureProbe(const std::string& display, int width, int height)
    : d_(std::make_unique<Impl>()) {
    d_->dpy = XOpenDisplay(display.c_str());
    // On failure every field stays zero, so ok() is false and the destructor returns at once.
    if (!d_->dpy) return;
    d_->width = width;
    d_->height = height;
    XSetWindowAttributes attrs{};
    // Override-redirect keeps the window manager from moving or decorating the window, so window
    // coordinates equal host screen coordinates.
    attrs.override_redirect = True;
    attrs.background_pixel = rgb(128, 128, 128);
    const int screen = DefaultScreen(d_->dpy);
    d_->window =
        XCreateWindow(d_->dpy, RootWindow(d_->dpy, screen), 0, 0, width, height, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attrs);
    d_->gc = XCreateGC(d_->dpy, d_->window, 0, nullptr);
    // The scroll frame is composed here and copied to the window in one request, instead of being
    // drawn piece by piece on screen.
    d_->scroll =
        XCreatePixmap(d_->dpy, d_->window, width, height / 2, DefaultDepth(d_->dpy, screen));
    XMapRaised(d_->dpy, d_->window);
    // Ensures the window is mapped before the first drawing call.
    XSync(d_->dpy, False);
}

PictureProbe::~PictureProbe() {
    if (!d_->dpy) return;
    XFreePixmap(d_->dpy, d_->scroll);
    XFreeGC(d_->dpy, d_->gc);
    XDestroyWindow(d_->dpy, d_->window);
    XCloseDisplay(d_->dpy);
}

bool PictureProbe::ok() const {
    return d_->dpy && d_->window;
}

void PictureProbe::drawStatic(bool squareWhite) {
    XSetForeground(d_->dpy, d_->gc, rgb(128, 128, 128));
    XFillRectangle(d_->dpy, d_->window, d_->gc, 0, 0, d_->width, d_->height);
    XSetForeground(d_->dpy, d_->gc, rgb(0, 0, 0));
    for (int line = 0; line < 10; ++line) {
        const std::string text = "A still line of text, number " + std::to_string(line);
        XDrawString(d_->dpy, d_->window, d_->gc, 40, 80 + line * 24, text.c_str(),
                    int(text.size()));
    }
    flipSquare(squareWhite);
}

Clock::time_point PictureProbe::flipSquare(bool white) {
    XSetForeground(d_->dpy, d_->gc, white ? rgb(255, 255, 255) : rgb(0, 0, 0));
    XFillRectangle(d_->dpy, d_->window, d_->gc, kSquareX, kSquareY, kSquareSide, kSquareSide);
    XSync(d_->dpy, False);
    // Taken after XSync, so the time is when the server has processed the fill, the start of a
    // latency measurement.
    return Clock::now();
}

Clock::time_point PictureProbe::drawScrollFrame(int frame) {
    const int h = d_->height / 2;
    XSetForeground(d_->dpy, d_->gc, rgb(250, 250, 240));
    XFillRectangle(d_->dpy, d_->scroll, d_->gc, 0, 0, d_->width, h);
    XSetForeground(d_->dpy, d_->gc, rgb(20, 20, 60));
    constexpr int kLine = 18, kStep = 6;
    const int shift = frame * kStep;
    const int firstLine = shift / kLine;
    for (int i = 0; i * kLine < h + kLine; ++i) {
        const int line = firstLine + i;
        const int y = i * kLine - shift % kLine + 14;
        char text[200];
        std::snprintf(text, sizeof text,
                      "%6d  The quick brown fox jumps over the lazy dog; a scrolling document "
                      "line %d with some numbers %08x and more words to fill the width",
                      line, line, unsigned(line * 2654435761u));
        // The same text is repeated every 700 pixels from x = 200 across the width.
        for (int x = 200; x < d_->width; x += 700)
            XDrawString(d_->dpy, d_->scroll, d_->gc, x, y, text, int(std::strlen(text)));
    }
    // The barcode: bits of the frame number, then their complement.
    for (int i = 0; i < 2 * kBarcodeBits; ++i) {
        // Block i (x = 40 + 40 i) holds bit i for i < 12 and the inverse of bit i - 12 after that;
        // frame 5 gives white, black, white, then black blocks, and the second twelve are the
        // opposite.
        const int bit = i < kBarcodeBits ? (frame >> i) & 1 : !((frame >> (i - kBarcodeBits)) & 1);
        XSetForeground(d_->dpy, d_->gc, bit ? rgb(255, 255, 255) : rgb(0, 0, 0));
        XFillRectangle(d_->dpy, d_->scroll, d_->gc, kBarcodeX + i * kBarcodeBlock, kBarcodeY,
                       kBarcodeBlock, kBarcodeBlock);
    }
    // Only the upper half is replaced; the square and the static text below are left as they were.
    XCopyArea(d_->dpy, d_->scroll, d_->window, d_->gc, 0, 0, d_->width, h, 0, 0);
    XSync(d_->dpy, False);
    return Clock::now();
}

struct PixelWatcher::Impl {
    Display* dpy = nullptr;
    Window root = 0;
    XShmSegmentInfo shm{};
    XImage* image = nullptr;
    int imageW = 0, imageH = 0;

    // A shared image of at least w x h (re-made when a larger one is needed).
    bool ensure(int w, int h) {
        // The size never shrinks: it becomes the maximum of the old and new sizes, so a 7x7
        // luminance grab followed by a wide 5-row barcode grab leaves an image that fits both.
        if (image && imageW >= w && imageH >= h) return true;
        release();
        imageW = std::max(w, imageW);
        imageH = std::max(h, imageH);
        const int screen = DefaultScreen(dpy);
        image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap,
                                nullptr, &shm, imageW, imageH);
        if (!image) return false;
        shm.shmid =
            shmget(IPC_PRIVATE, size_t(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
        if (shm.shmid < 0) return false;
        shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
        shm.readOnly = False;
        XShmAttach(dpy, &shm);
        XSync(dpy, False);
        // Marking the segment for removal after both sides attached means it disappears once both
        // detach, even if the process exits without release().
        shmctl(shm.shmid, IPC_RMID, nullptr);
        return true;
    }
    void release() {
        if (!image) return;
        XShmDetach(dpy, &shm);
        XDestroyImage(image);
        shmdt(shm.shmaddr);
        image = nullptr;
    }
    // The screen rectangle (x, y, w, h) into the top-left of the shared image.
    bool grab(int x, int y, int w, int h) {
        if (!ensure(w, h)) return false;
        // XShmGetImage reads the image's whole size: keep the rectangle on the screen.
        const Screen* s = DefaultScreenOfDisplay(dpy);
        // When the image is larger than the request, the origin moves left or up so the whole
        // image stays on screen; the requested rectangle still lies inside it, and originX/originY
        // record where it starts.
        x = std::clamp(x, 0, std::max(0, s->width - imageW));
        y = std::clamp(y, 0, std::max(0, s->height - imageH));
        originX = x;
        originY = y;
        return XShmGetImage(dpy, root, image, x, y, AllPlanes);
    }
    int lum(int sx, int sy, int half) const {
        long sum = 0;
        int n = 0;
        for (int row = sy - half; row <= sy + half; ++row)
            for (int col = sx - half; col <= sx + half; ++col) {
                const int ix = col - originX, iy = row - originY;
                if (ix < 0 || iy < 0 || ix >= imageW || iy >= imageH) continue;
                const unsigned long p = XGetPixel(image, ix, iy);
                // Integer weights 3:6:1 out of 10, so white gives 255 and grey 128 gives 128.
                sum += long(((p >> 16 & 255) * 3 + (p >> 8 & 255) * 6 + (p & 255)) / 10);
                ++n;
            }
        // -1 when no sampled pixel lay inside the grabbed image.
        return n ? int(sum / n) : -1;
    }
    int originX = 0, originY = 0;
};

PixelWatcher::PixelWatcher(const std::string& display) : d_(std::make_unique<Impl>()) {
    d_->dpy = XOpenDisplay(display.c_str());
    if (!d_->dpy) return;
    if (!XShmQueryExtension(d_->dpy)) {
        XCloseDisplay(d_->dpy);
        d_->dpy = nullptr;
        return;
    }
    d_->root = DefaultRootWindow(d_->dpy);
}

PixelWatcher::~PixelWatcher() {
    if (!d_->dpy) return;
    d_->release();
    XCloseDisplay(d_->dpy);
}

bool PixelWatcher::ok() const {
    return d_->dpy != nullptr;
}

std::optional<int> PixelWatcher::luminance(int x, int y, int half) {
    // With the default half = 3, this reads a 7x7 square of 49 pixels.
    if (!d_->grab(x - half, y - half, 2 * half + 1, 2 * half + 1)) return std::nullopt;
    return d_->lum(x, y, half);
}

std::optional<int> PixelWatcher::barcode(double offsetX, double offsetY, double scale) {
    // One strip across all blocks' centres, then the blocks are read from it.
    const int left = int(offsetX + kBarcodeX * scale);
    const int right = int(offsetX + (kBarcodeX + 2 * kBarcodeBits * kBarcodeBlock) * scale) + 1;
    const int centreY = int(offsetY + (kBarcodeY + 0.5 * kBarcodeBlock) * scale);
    if (!d_->grab(left, centreY - 2, right - left, 5)) return std::nullopt;
    int bits[2 * kBarcodeBits];
    for (int i = 0; i < 2 * kBarcodeBits; ++i) {
        const int cx = int(offsetX + (kBarcodeX + (i + 0.5) * kBarcodeBlock) * scale);
        const int l = d_->lum(cx, centreY, 1);
        if (l < 0) return std::nullopt;
        // The threshold is 128, but values from 91 to 164 are rejected as blended or changing.
        if (l > 90 && l < 165) return std::nullopt;  // neither black nor white: mid-change
        bits[i] = l >= 128;
    }
    int value = 0;
    for (int i = 0; i < kBarcodeBits; ++i) {
        // A bit equal to its complement means the blocks come from different frames; the value is
        // assembled with bit 0 first.
        if (bits[i] == bits[i + kBarcodeBits]) return std::nullopt;
        value |= bits[i] << i;
    }
    return value;
}

}  // namespace quorvel::bench
