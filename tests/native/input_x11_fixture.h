// X11 helpers shared by the input, keyboard-capture and desktop-state tests: a connection that
// owns windows and records the events they receive, waits with deadlines, and a "physical"
// keyboard for Xvfb.
//
// Xvfb has no real input device, but XTest can send through any device: events sent through the
// Xvfb keyboard slave look exactly like a user's keys (their source is that slave), while plain
// XTest events come from the XTest slave, like those of any program that types by software.
#pragma once

// gtest first: Xlib defines macros (None, Bool, Status) that clash with its templates.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/wait_until.h"
#include "support/x11_physical_keyboard.h"

namespace quorvel::test {

using Clock = std::chrono::steady_clock;
constexpr auto kDeadline = std::chrono::seconds(5);

struct DisplayCloser {
    void operator()(Display* d) const {
        if (d) XCloseDisplay(d);
    }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

inline DisplayPtr openTestDisplay() {
    DisplayPtr d(XOpenDisplay(nullptr));
    if (!d) ADD_FAILURE() << "no X display (the test runs under scripts/with-xvfb)";
    return d;
}

// A connection whose windows record what reaches them.
class Observer {
public:
    Observer() : d_(openTestDisplay()) {
        // Like any XKB client (toolkits are), learn about mapping changes through XKB events.
        int op = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (d_ && XkbQueryExtension(d_.get(), &op, &xkbEvent_, &error, &major, &minor)) {
            const unsigned which = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
            XkbSelectEvents(d_.get(), XkbUseCoreKbd, which, which);
        }
    }

    Display* display() const { return d_.get(); }

    // A mapped top-level window at (x, y) that listens to keys, buttons and motion. pid, when
    // given, goes into _NET_WM_PID as a toolkit would set it.
    Window createWindow(int x, int y, int w, int h, std::optional<long> pid) {
        Display* d = d_.get();
        XSetWindowAttributes a{};
        a.override_redirect = True;
        a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask |
                       PointerMotionMask | StructureNotifyMask;
        Window win = XCreateWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w),
                                   static_cast<unsigned>(h), 0, CopyFromParent, InputOutput,
                                   CopyFromParent, CWOverrideRedirect | CWEventMask, &a);
        if (pid) {
            long value = *pid;
            XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
        }
        XMapRaised(d, win);
        next([win](const XEvent& e) { return e.type == MapNotify && e.xmap.window == win; });
        return win;
    }

    void focus(Window w) {
        XSetInputFocus(d_.get(), w, RevertToPointerRoot, CurrentTime);
        XSync(d_.get(), False);
    }

    // The next event that satisfies pred, skipping others; nothing when the deadline passes.
    std::optional<XEvent> next(const std::function<bool(const XEvent&)>& pred,
                               Clock::duration limit = kDeadline) {
        Display* d = d_.get();
        const auto end = Clock::now() + limit;
        for (;;) {
            while (XPending(d) > 0) {
                XEvent ev;
                XNextEvent(d, &ev);
                refreshOn(ev);
                if (pred(ev)) return ev;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, static_cast<int>(left.count()));
        }
    }

    // The next key or button event of any kind (what a refused call must not produce).
    std::optional<XEvent> nextInput(Clock::duration limit = kDeadline) {
        return next(
            [](const XEvent& e) {
                return e.type == KeyPress || e.type == KeyRelease || e.type == ButtonPress ||
                       e.type == ButtonRelease || e.type == MotionNotify;
            },
            limit);
    }

    // The keysym of a key event as the receiving client reads it.
    KeySym keysymOf(XEvent& e) const {
        return XLookupKeysym(&e.xkey, (e.xkey.state & ShiftMask) ? 1 : 0);
    }

    void discardPending() {
        XSync(d_.get(), False);
        while (XPending(d_.get()) > 0) {
            XEvent ev;
            XNextEvent(d_.get(), &ev);
            refreshOn(ev);
        }
    }

private:
    void refreshOn(XEvent& ev) {
        if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
        if (xkbEvent_ >= 0 && ev.type == xkbEvent_)
            XkbRefreshKeyboardMapping(reinterpret_cast<XkbMapNotifyEvent*>(&ev));
    }

    DisplayPtr d_;
    int xkbEvent_ = -1;
};

// Types on the Xvfb keyboard slave (a "physical" key) or through XTest's own slave.
class Typist {
public:
    Typist() : d_(openTestDisplay()), keyboardId_(xvfbKeyboardId(d_.get())) {
        if (keyboardId_ >= 0) device_ = XOpenDevice(d_.get(), static_cast<XID>(keyboardId_));
        if (!device_) ADD_FAILURE() << "no Xvfb keyboard device";
    }
    ~Typist() {
        if (device_) XCloseDevice(d_.get(), device_);
    }

    Display* display() const { return d_.get(); }
    int keyboardId() const { return keyboardId_; }

    unsigned keycode(KeySym ks) const { return XKeysymToKeycode(d_.get(), ks); }

    void physical(KeySym ks, bool down) {
        XTestFakeDeviceKeyEvent(d_.get(), device_, keycode(ks), down ? True : False, nullptr, 0,
                                CurrentTime);
        XSync(d_.get(), False);
    }
    void physicalTap(KeySym ks) {
        physical(ks, true);
        physical(ks, false);
    }
    void injectedTap(KeySym ks) {
        XTestFakeKeyEvent(d_.get(), keycode(ks), True, CurrentTime);
        XTestFakeKeyEvent(d_.get(), keycode(ks), False, CurrentTime);
        XSync(d_.get(), False);
    }

    // Whether some client holds a grab on the physical keyboard: a probe grab of our own fails
    // with AlreadyGrabbed then (and is released at once when it succeeds).
    bool keyboardGrabbed() {
        Display* d = d_.get();
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_KeyPress);
        XIEventMask mask{keyboardId_, sizeof bits, bits};
        const Status s = XIGrabDevice(d, keyboardId_, DefaultRootWindow(d), CurrentTime, None,
                                      XIGrabModeAsync, XIGrabModeAsync, False, &mask);
        if (s == GrabSuccess) {
            XIUngrabDevice(d, keyboardId_, CurrentTime);
            XSync(d, False);
            return false;
        }
        return s == AlreadyGrabbed;
    }

private:
    DisplayPtr d_;
    int keyboardId_ = -1;
    XDevice* device_ = nullptr;
};

}  // namespace quorvel::test
