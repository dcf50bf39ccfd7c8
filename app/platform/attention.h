// Two small pieces of desktop integration the session needs: drawing the user's attention to an
// incoming connection request, and keeping the display awake while a session is connected.
// Both are best effort: a missing window, a refused raise or an absent system service changes
// nothing else and is not reported.
#pragma once

#include <memory>

namespace quorvel {

// Called on the UI thread.
class IncomingRequestAlert {
public:
    // Restores the app's window if minimised, brings it to the front and asks the window
    // system to mark it as wanting attention (taskbar flash / urgency hint).
    static void show();
    // Nothing to undo; present so callers can pair it with show().
    static void clear() {}
};

// One request to keep the system and display awake. Owned by the session controller, used on
// the UI thread. The destructor ends a request that is still on.
class KeepAwake {
public:
    KeepAwake();
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    // A call with the same state as the last one does nothing.
    void set(bool on);
    bool isOn() const { return on_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    bool on_ = false;
};

}  // namespace quorvel
