// Key presses on an Xvfb's own keyboard device, as a person at that machine makes them. The app's
// keyboard capture (and any program that tells typed keys from software ones) ignores XTest's
// software keyboard, so keys that must look like a user's come from the display's physical
// keyboard device. Kept apart from GoogleTest and Qt headers because Xlib's macros clash with both.
//
// Threads: one thread at a time (its own X connection).
#pragma once

#include <memory>
#include <string>

struct _XDisplay;

namespace quorvel::test {

// The XInput id of the display's own keyboard (not XTest's), or -1 when it has none.
int xvfbKeyboardId(_XDisplay* display);

class PhysicalKeyboard {
public:
    // On `display` (":N"), or on $DISPLAY when it is empty.
    explicit PhysicalKeyboard(const std::string& display = {});
    ~PhysicalKeyboard();
    PhysicalKeyboard(const PhysicalKeyboard&) = delete;
    PhysicalKeyboard& operator=(const PhysicalKeyboard&) = delete;

    bool ok() const;
    // Presses or releases the key of an X keysym; false when the keymap has no key for it.
    bool key(unsigned long keysym, bool down);
    // Presses and releases the key of each character (lower-case letters, digits and space:
    // characters that need no modifier on the default keymap). False when one has no key.
    bool typeText(const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace quorvel::test
