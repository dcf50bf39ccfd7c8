// Key presses on an Xvfb's own keyboard device, as a person at that machine makes them. The app's
// keyboard capture deliberately ignores XTest's software keyboard (what xdotool types with), so
// keys meant for the capture have to come from the display's physical keyboard device.
// Kept apart from GoogleTest headers because Xlib's macros clash with them.
//
// Threads: one thread at a time (its own X connection).
#pragma once

#include <memory>
#include <string>

namespace quorvel::e2e {

class PhysicalKeyboard {
public:
    explicit PhysicalKeyboard(const std::string& display);
    ~PhysicalKeyboard();
    PhysicalKeyboard(const PhysicalKeyboard&) = delete;
    PhysicalKeyboard& operator=(const PhysicalKeyboard&) = delete;

    bool ok() const;
    // Presses and releases the key of each character (lower-case letters, digits and space:
    // characters that need no modifier on the default keymap). False when one has no key.
    bool typeText(const std::string& text);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace quorvel::e2e
