/*
 * Opens its own X connection, finds the display's own keyboard through XInput2 by device name,
 * opens that device with XInput 1, and sends key events through XTest's device call on it, so they
 * arrive as from that keyboard rather than from XTest's. Construction must leave ok() true before
 * key or typeText does anything, and typeText sends each press and release through key. Impl owns
 * the connection and the device.
 */
#include "support/x11_physical_keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace quorvel::test {

int xvfbKeyboardId(Display* display) {
    int id = -1;
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &n);
    // Stops at the first match, since id then turns non-negative; a null list gives -1.
    for (int i = 0; info && i < n && id < 0; ++i) {
        const std::string name = info[i].name;
        // A slave keyboard whose name contains both "Xvfb" and "XTEST" is skipped.
        if (info[i].use == XISlaveKeyboard && name.find("XTEST") == std::string::npos &&
            name.find("Xvfb") != std::string::npos) {
            id = info[i].deviceid;
        }
    }
    if (info) XIFreeDeviceInfo(info);
    return id;
}

struct PhysicalKeyboard::Impl {
    Display* display = nullptr;
    XDevice* keyboard = nullptr;

    ~Impl() {
        // Without a display the device was never opened, so there is nothing to close.
        if (!display) return;
        // The device is closed before the connection it was opened on.
        if (keyboard) XCloseDevice(display, keyboard);
        XCloseDisplay(display);
    }
};

PhysicalKeyboard::PhysicalKeyboard(const std::string& display) : d(std::make_unique<Impl>()) {
    d->display = XOpenDisplay(display.empty() ? nullptr : display.c_str());
    if (!d->display) return;
    const int id = xvfbKeyboardId(d->display);
    if (id >= 0) d->keyboard = XOpenDevice(d->display, static_cast<XID>(id));
}

PhysicalKeyboard::~PhysicalKeyboard() = default;

bool PhysicalKeyboard::ok() const {
    return d->display && d->keyboard;
}

bool PhysicalKeyboard::key(unsigned long keysym, bool down) {
    if (!ok()) return false;
    const KeyCode code = XKeysymToKeycode(d->display, keysym);
    // Keycode 0 means the keymap has no key for the keysym.
    if (code == 0) return false;
    XTestFakeDeviceKeyEvent(d->display, d->keyboard, code, down ? True : False, nullptr, 0,
                            CurrentTime);
    // Waits until the server has processed the event, so it has been delivered when this returns.
    XSync(d->display, False);
    return true;
}

bool PhysicalKeyboard::typeText(const std::string& text) {
    if (!ok()) return false;
    for (const char c : text) {
        // Latin-1 keysyms are the characters' code points.
        const KeySym keysym = static_cast<KeySym>(static_cast<unsigned char>(c));
        for (const bool down : {true, false}) {
            if (!key(keysym, down)) return false;
            // A person's key stays down for a while; the capture reads press and release as
            // separate events and the host injects them one by one.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
    }
    return true;
}

}  // namespace quorvel::test
