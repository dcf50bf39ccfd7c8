/*
 * Queries an X server directly through Xlib. Each function opens its own connection to the default
 * display, does one job, and closes it through the DisplayPtr deleter on return. findMappedWindow
 * scans the root window's direct children for a viewable one with a matching UTF-8 _NET_WM_NAME.
 * sendDeleteWindow posts a WM_PROTOCOLS client message, and largestIcon walks the _NET_WM_ICON
 * cardinal array. A failed connection gives nullopt, false or 0 x 0.
 */
#include "app/support/x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>

namespace quorvel::test {

namespace {
using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

DisplayPtr openDisplay() {
    // XOpenDisplay(nullptr) uses $DISPLAY and returns null on failure; a null unique_ptr never
    // calls XCloseDisplay.
    return DisplayPtr(XOpenDisplay(nullptr), XCloseDisplay);
}

std::string titleOf(Display* dpy, Window w) {
    const Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string title;
    // Reads at most 256 32-bit units (1024 bytes), so a longer title comes back cut and will not
    // match.
    if (XGetWindowProperty(dpy, w, netName, 0, 256, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data)
        title.assign(reinterpret_cast<char*>(data), count);
    // Freed whenever Xlib allocated it, even if the call did not succeed.
    if (data) XFree(data);
    return title;
}
}  // namespace

std::optional<X11Window> findMappedWindow(const std::string& title) {
    DisplayPtr display = openDisplay();
    if (!display) return std::nullopt;
    Display* dpy = display.get();
    // root doubles as an output argument of XQueryTree below.
    Window root = DefaultRootWindow(dpy), parent, *children = nullptr;
    unsigned int n = 0;
    std::optional<X11Window> found;
    // Only direct children of the root are checked, not deeper windows.
    if (!XQueryTree(dpy, root, &root, &parent, &children, &n)) return std::nullopt;
    for (unsigned int i = 0; i < n && !found; ++i) {
        XWindowAttributes attrs;
        if (XGetWindowAttributes(dpy, children[i], &attrs) && attrs.map_state == IsViewable &&
            titleOf(dpy, children[i]) == title)
            found = X11Window{children[i], attrs.width, attrs.height};
    }
    if (children) XFree(children);
    return found;
}

bool sendDeleteWindow(unsigned long window) {
    DisplayPtr display = openDisplay();
    if (!display) return false;
    Display* dpy = display.get();
    // Zeroed so the unused data words and fields are 0.
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    // Format 32 means the payload is read from data.l.
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(dpy, window, False, NoEventMask, &ev) != 0;
    // Pushes the request out before the connection is closed.
    XFlush(dpy);
    return sent;
}

std::pair<int, int> largestIcon(unsigned long window) {
    DisplayPtr display = openDisplay();
    if (!display) return {0, 0};
    Display* dpy = display.get();
    const Atom netIcon = XInternAtom(dpy, "_NET_WM_ICON", False);
    Atom type;
    int format;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::pair<int, int> largest{0, 0};
    // Format-32 properties come back as longs: width, height, then width x height pixels, for
    // each icon in turn.
    if (XGetWindowProperty(dpy, window, netIcon, 0, 1L << 24, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) == Success &&
        data && format == 32) {
        // Each 32-bit item is held in an unsigned long, so the array is indexed in longs.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        unsigned long i = 0;
        while (i + 2 <= count) {
            const unsigned long w = values[i], h = values[i + 1];
            // Stops at a zero size or a block that would run past the end of the data.
            if (w == 0 || h == 0 || w * h > count - i - 2) break;
            if (int(w) * int(h) > largest.first * largest.second) largest = {int(w), int(h)};
            // Example: with 16 x 16 then 32 x 32 icons, count is 1284. At i = 0 the 256 pixels fit
            // and i becomes 258. At i = 258 the 1024 pixels fit exactly, so the result is 32 x 32
            // and i becomes 1284.
            i += 2 + w * h;
        }
    }
    if (data) XFree(data);
    return largest;
}

}  // namespace quorvel::test
