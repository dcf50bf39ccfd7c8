/*
 * Opens a private X connection to the named display, finds that display's Xvfb slave keyboard (not
 * the XTest one) and sends fake key events attributed to that device, so they look like presses on
 * real hardware. The constructor picks the device, ok() reports whether both the connection and
 * the device exist, and typeText sends each character through Impl::press, which presses, syncs
 * and pauses, then releases, syncs and pauses.
 */
#include "e2e/physical_keyboard.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <chrono>
#include <thread>

namespace quorvel::e2e {

struct PhysicalKeyboard::Impl {
    Display* display = nullptr;
    XDevice* keyboard = nullptr;

    ~Impl() {
        // The device belongs to this connection, so it is closed before the display.
        if (!display) return;
        if (keyboard) XCloseDevice(display, keyboard);
        XCloseDisplay(display);
    }

    bool press(KeySym keysym) {
        const KeyCode code = XKeysymToKeycode(display, keysym);
        // Keycode 0 means the keysym is not on the keymap; typeText then stops at that character.
        if (code == 0) return false;
        for (const Bool down : {True, False}) {
            XTestFakeDeviceKeyEvent(display, keyboard, code, down, nullptr, 0, CurrentTime);
            XSync(display, False);
            // A person's key stays down for a while; the capture reads press and release as
            // separate events and the host injects them one by one.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        return true;
    }
};

PhysicalKeyboard::PhysicalKeyboard(const std::string& name) : d(std::make_unique<Impl>()) {
    d->display = XOpenDisplay(name.c_str());
    if (!d->display) return;
    int n = 0;
    XIDeviceInfo* info = XIQueryDevice(d->display, XIAllDevices, &n);
    for (int i = 0; info && i < n; ++i) {
        const std::string deviceName = info[i].name;
        // Takes the first slave keyboard whose name contains "Xvfb" but not "XTEST"; if none
        // matches, keyboard stays null and ok() is false.
        if (info[i].use == XISlaveKeyboard && deviceName.find("XTEST") == std::string::npos &&
            deviceName.find("Xvfb") != std::string::npos) {
            d->keyboard = XOpenDevice(d->display, static_cast<XID>(info[i].deviceid));
            break;
        }
    }
    if (info) XIFreeDeviceInfo(info);
}

PhysicalKeyboard::~PhysicalKeyboard() = default;

bool PhysicalKeyboard::ok() const {
    return d->display && d->keyboard;
}

bool PhysicalKeyboard::typeText(const std::string& text) {
    if (!ok()) return false;
    for (const char c : text) {
        // Latin-1 keysyms are the characters' code points.
        const KeySym keysym = static_cast<KeySym>(static_cast<unsigned char>(c));
        if (!d->press(keysym)) return false;
    }
    return true;
}

}  // namespace quorvel::e2e
