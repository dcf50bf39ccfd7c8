// An X client on $DISPLAY whose window covers the screen, has the keyboard focus and records
// the pointer and keyboard events that reach it: what injection on the host display produced.
// Kept apart from Qt and GoogleTest headers because Xlib's macros clash with both.
//
// Threads: one thread at a time (its own X connection).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "support/wait_until.h"

namespace quorvel::test {

struct SeenInput {
    enum Kind { keyPress, keyRelease, buttonPress, buttonRelease, motion };
    Kind kind = motion;
    unsigned long keysym = 0;  // keys: as the window's client reads it (shift level applied)
    unsigned button = 0;       // X button number: 1 left, 2 middle, 3 right, 4/5 wheel
    int rootX = 0;
    int rootY = 0;
    std::chrono::steady_clock::time_point seenAt;

    bool isKeyOrButton() const { return kind != motion; }
};

class X11InputObserver {
public:
    // A mapped, focused window over the whole screen carrying this process's id (_NET_WM_PID),
    // as a toolkit's top-level window does. ok() is false without a display.
    X11InputObserver();
    ~X11InputObserver();
    X11InputObserver(const X11InputObserver&) = delete;
    X11InputObserver& operator=(const X11InputObserver&) = delete;

    bool ok() const;

    // The next event that satisfies pred, skipping others; nothing when the deadline passes.
    std::optional<SeenInput> next(const std::function<bool(const SeenInput&)>& pred,
                                  std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Forgets everything received so far.
    void discardPending();

    // Whether Shift is down and the left button is held, as the server sees it now.
    struct Held {
        bool shift = false;
        bool leftButton = false;
    };
    Held held();

    // Activates or resets the X screen saver (what a screen locker runs behind).
    void setScreenSaverActive(bool active);

    // Presses or releases a key on the Xvfb keyboard device, as a user at this machine does
    // (not through XTest's own device, which marks keys typed by software).
    bool physicalKey(unsigned long keysym, bool down);

    // Paints a rectangle of the window in one colour (0xRRGGBB on a true-colour display) and
    // waits until the server has drawn it: a change of the screen a capture sees.
    void fill(unsigned long rgb, int x, int y, int width, int height);
    // Makes the window cover the whole screen again after the screen's size changed.
    void coverScreen();

    // X keysyms used by the tests.
    static constexpr unsigned long kShiftL = 0xffe1;
    static constexpr unsigned long kShiftR = 0xffe2;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The next event that satisfies pred, waiting through waitUntil: in a Qt test the event loop runs
// meanwhile (a host injects from it).
inline std::optional<SeenInput> awaitInput(
    X11InputObserver& observer, const std::function<bool(const SeenInput&)>& pred,
    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::optional<SeenInput> out;
    waitUntil(
        [&] {
            out = observer.next(pred, std::chrono::milliseconds(0));
            return out.has_value();
        },
        limit);
    return out;
}

inline std::optional<SeenInput> awaitInput(
    X11InputObserver& observer, SeenInput::Kind kind,
    std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    return awaitInput(
        observer, [kind](const SeenInput& s) { return s.kind == kind; }, limit);
}

// The keysyms of the next `count` key presses, Shift presses skipped (text injection adds them);
// fewer when a press does not come in time.
inline std::vector<unsigned long> awaitTypedKeys(X11InputObserver& observer, std::size_t count) {
    std::vector<unsigned long> typed;
    while (typed.size() < count) {
        const auto key = awaitInput(observer, SeenInput::keyPress);
        if (!key) break;
        if (key->keysym != X11InputObserver::kShiftL && key->keysym != X11InputObserver::kShiftR)
            typed.push_back(key->keysym);
    }
    return typed;
}

}  // namespace quorvel::test
