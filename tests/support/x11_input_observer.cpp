/*
 * Watches X11 input that reaches a full-screen override-redirect window of its own, so a test can
 * see which keys, buttons and pointer moves arrive at the X server. The constructor opens the
 * display named by DISPLAY, subscribes to XKB keymap changes, maps and focuses the window, and
 * drains the startup events. next() reads the Xlib event queue and keeps the keymap current
 * through Impl::refreshOn. It turns key, button and motion events into SeenInput through
 * Impl::toSeen and returns the first one the predicate accepts. When no display opens, each public
 * method does nothing or returns an empty result, and ok() is false.
 */
#include "support/x11_input_observer.h"

#include "support/wait_until.h"
#include "support/x11_physical_keyboard.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>
#include <poll.h>
#include <unistd.h>

namespace quorvel::test {

// Owns the Xlib connection and the window; the destructor destroys the window while the connection
// it needs is still open.
struct X11InputObserver::Impl {
    Display* display = nullptr;
    Window window = 0;
    // Stays -1 when XKB is absent, so refreshOn() skips the XKB branch.
    int xkbEvent = -1;
    PhysicalKeyboard keyboard;

    ~Impl() {
        if (!display) return;
        if (window) XDestroyWindow(display, window);
        XCloseDisplay(display);
    }

    // Keeps the keycode-to-keysym table current: text injection maps characters the keymap
    // lacks onto spare keycodes and announces it with mapping events.
    void refreshOn(XEvent& ev) {
        if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
        if (xkbEvent >= 0 && ev.type == xkbEvent)
            XkbRefreshKeyboardMapping(reinterpret_cast<XkbMapNotifyEvent*>(&ev));
    }

    // seenAt is the local time of translation, not the X server's timestamp.
    std::optional<SeenInput> toSeen(XEvent& ev) const {
        SeenInput s;
        s.seenAt = std::chrono::steady_clock::now();
        switch (ev.type) {
            case KeyPress:
            case KeyRelease:
                s.kind = ev.type == KeyPress ? SeenInput::keyPress : SeenInput::keyRelease;
                // Index 1 is the keycode's shifted keysym, so with Shift held the key for 'a'
                // reads as 'A'.
                s.keysym = XLookupKeysym(&ev.xkey, (ev.xkey.state & ShiftMask) ? 1 : 0);
                // A keysym with no shifted form reads as nothing on level 1.
                if (s.keysym == NoSymbol) s.keysym = XLookupKeysym(&ev.xkey, 0);
                s.rootX = ev.xkey.x_root;
                s.rootY = ev.xkey.y_root;
                return s;
            case ButtonPress:
            case ButtonRelease:
                s.kind = ev.type == ButtonPress ? SeenInput::buttonPress : SeenInput::buttonRelease;
                s.button = ev.xbutton.button;
                s.rootX = ev.xbutton.x_root;
                s.rootY = ev.xbutton.y_root;
                return s;
            case MotionNotify:
                s.kind = SeenInput::motion;
                s.rootX = ev.xmotion.x_root;
                s.rootY = ev.xmotion.y_root;
                return s;
            // Other events, such as mapping and structure notices, yield nothing and are dropped
            // by next().
            default:
                return std::nullopt;
        }
    }
};

X11InputObserver::X11InputObserver() : d(std::make_unique<Impl>()) {
    Display* dpy = XOpenDisplay(nullptr);
    // Without a display, d->display stays null, and every public method checks for that.
    if (!dpy) return;
    d->display = dpy;

    int op = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    // The version arguments ask for the XKB version the headers were built for; on success the XKB
    // event code goes to xkbEvent for refreshOn().
    if (XkbQueryExtension(dpy, &op, &d->xkbEvent, &error, &major, &minor)) {
        const unsigned which = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
        XkbSelectEvents(dpy, XkbUseCoreKbd, which, which);
    } else {
        d->xkbEvent = -1;
    }

    XSetWindowAttributes a{};
    // Override-redirect keeps a window manager from moving or decorating the window, so it stays
    // at 0,0 over the whole screen.
    a.override_redirect = True;
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                   PointerMotionMask | StructureNotifyMask;
    const int screen = DefaultScreen(dpy);
    d->window = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0,
                              static_cast<unsigned>(DisplayWidth(dpy, screen)),
                              static_cast<unsigned>(DisplayHeight(dpy, screen)), 0, CopyFromParent,
                              InputOutput, CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
    // _NET_WM_PID names this process as the window's owner; Xlib reads 32-bit property data from a
    // long.
    long pid = static_cast<long>(getpid());
    XChangeProperty(dpy, d->window, XInternAtom(dpy, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
    XMapRaised(dpy, d->window);
    // A zero limit only drains what is already queued, so startup events never reach the first
    // real next() call.
    next([](const SeenInput&) { return false; }, std::chrono::milliseconds(0));
    // Wait for the map before focusing (focus on an unviewable window fails).
    waitUntil(
        [&] {
            XWindowAttributes attrs;
            XGetWindowAttributes(dpy, d->window, &attrs);
            return attrs.map_state == IsViewable;
        },
        std::chrono::seconds(1));
    // Focus is set even if the wait timed out; XSync makes the server apply it before the
    // constructor returns.
    XSetInputFocus(dpy, d->window, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
}

X11InputObserver::~X11InputObserver() = default;

bool X11InputObserver::ok() const {
    return d->display != nullptr && d->window != 0;
}

std::optional<SeenInput> X11InputObserver::next(const std::function<bool(const SeenInput&)>& pred,
                                                std::chrono::milliseconds limit) {
    Display* dpy = d->display;
    if (!dpy) return std::nullopt;
    // Events that fail the predicate are discarded, not kept for a later call. Example: waiting
    // for a key press drops the motion events queued before it.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Every queued event is handled, including keymap changes, before the loop blocks in
        // poll().
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            d->refreshOn(ev);
            if (auto seen = d->toSeen(ev); seen && pred(*seen)) return seen;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // With a limit of 0 the call returns here right after the first drain.
        if (left.count() <= 0) return std::nullopt;
        pollfd p{ConnectionNumber(dpy), POLLIN, 0};
        // poll() wakes on new data on the connection or when time runs out; the loop then drains
        // again and recomputes the time left.
        poll(&p, 1, static_cast<int>(left.count()));
    }
}

void X11InputObserver::fill(unsigned long rgb, int x, int y, int width, int height) {
    Display* dpy = d->display;
    if (!dpy) return;
    // rgb is used as the pixel value as it stands; the GC lives only for this call, and XSync
    // makes the fill reach the server before returning.
    GC gc = XCreateGC(dpy, d->window, 0, nullptr);
    XSetForeground(dpy, gc, rgb);
    XFillRectangle(dpy, d->window, gc, x, y, static_cast<unsigned>(width),
                   static_cast<unsigned>(height));
    XFreeGC(dpy, gc);
    XSync(dpy, False);
}

void X11InputObserver::coverScreen() {
    Display* dpy = d->display;
    if (!dpy) return;
    XWindowAttributes root;
    XGetWindowAttributes(dpy, DefaultRootWindow(dpy), &root);
    // Resizes to the root's current size, which may differ from the size at construction, then
    // raises and refocuses the window.
    XMoveResizeWindow(dpy, d->window, 0, 0, static_cast<unsigned>(root.width),
                      static_cast<unsigned>(root.height));
    XRaiseWindow(dpy, d->window);
    XSetInputFocus(dpy, d->window, RevertToPointerRoot, CurrentTime);
    XSync(dpy, False);
}

void X11InputObserver::discardPending() {
    if (!d->display) return;
    // XSync makes the server handle every request sent so far, so the events they caused are
    // queued before the drain.
    XSync(d->display, False);
    next([](const SeenInput&) { return false; }, std::chrono::milliseconds(0));
}

X11InputObserver::Held X11InputObserver::held() {
    Held h;
    if (!d->display) return h;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    // Only the Shift and button 1 bits of the returned modifier mask are read.
    XQueryPointer(d->display, DefaultRootWindow(d->display), &root, &child, &rx, &ry, &wx, &wy,
                  &mask);
    h.shift = (mask & ShiftMask) != 0;
    h.leftButton = (mask & Button1Mask) != 0;
    return h;
}

void X11InputObserver::setScreenSaverActive(bool active) {
    if (!d->display) return;
    // Reset turns an active screen saver off; XSync applies the change before returning.
    XForceScreenSaver(d->display, active ? ScreenSaverActive : ScreenSaverReset);
    XSync(d->display, False);
}

bool X11InputObserver::physicalKey(unsigned long keysym, bool down) {
    // Answers false without a display, otherwise the result of the PhysicalKeyboard call.
    return d->display && d->keyboard.key(keysym, down);
}

}  // namespace quorvel::test
