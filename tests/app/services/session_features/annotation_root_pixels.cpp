// The X side of the annotation session test, kept apart: Xlib's macros (Bool, None, Status)
// clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorvel::annotation_test {

// 0xRRGGBB of the root window at (x, y) of the DISPLAY; 0xFFFFFFFF when it cannot be read.
unsigned long rootPixel(int x, int y) {
    static Display* d = XOpenDisplay(nullptr);  // the test's own Xvfb, for the whole run
    if (!d) return 0xFFFFFFFF;
    XImage* img = XGetImage(d, DefaultRootWindow(d), x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0xFFFFFFFF;
    const unsigned long p = XGetPixel(img, 0, 0) & 0xFFFFFF;
    XDestroyImage(img);
    return p;
}

}  // namespace quorvel::annotation_test
