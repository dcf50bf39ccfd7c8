// The host's side of injecting remote input: the injector (created on first need), what it has
// pressed and not yet released, and the release of that when Full Control ends or the session
// is torn down, so the host never keeps a key or button stuck down.
//
// Gating is the caller's (the session controller injects only in Full Control); the native
// library refuses everything but moves outside Full Control a second time.
//
// Threads: the UI thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "models/remote_input_event.h"
#include "models/session_state.h"

namespace quorvel {

class NativeLibraryLoader;
class WindowsInputInjector;

class HostInputInjection {
public:
    // Makes the injector; may throw (NativeLibraryError), which leaves the host without
    // injection.
    using InjectorFactory = std::function<std::unique_ptr<WindowsInputInjector>()>;

    // The injector binds through loader, which must outlive this object.
    explicit HostInputInjection(NativeLibraryLoader& loader);
    explicit HostInputInjection(InjectorFactory factory);
    ~HostInputInjection();
    HostInputInjection(const HostInputInjection&) = delete;
    HostInputInjection& operator=(const HostInputInjection&) = delete;

    // The injector, created on the first call; nullptr when it cannot be made (the library or an
    // export is missing). A failed creation is not retried: the library does not appear later.
    WindowsInputInjector* injector();

    // A new access mode: releases held input unless it is Full Control (while the library still
    // accepts the releases), then passes the mode to the library.
    void applyMode(AccessMode mode);
    // Replays one event: a move; a button press or release, a wheel turn, each at the event's
    // position; a key press or release; text. Buttons and keys join or leave the held sets.
    void inject(const RemoteInputEvent& event);
    // Key-up for every held key, then button-up for every held button; both sets end empty.
    void releaseHeld();
    // Where the shared monitor's top-left pixel is on the desktop (after every capture start or
    // monitor switch).
    void setMonitorOrigin(int x, int y);
    // End of a session: releases held input, then sets the library to View Only.
    void teardown();

    // In the order they were pressed.
    const std::vector<int>& heldKeys() const { return heldKeys_; }
    const std::vector<MouseButton>& heldButtons() const { return heldButtons_; }

private:
    void pressButton(MouseButton button, bool down, const RemoteInputEvent& at);

    InjectorFactory factory_;
    std::unique_ptr<WindowsInputInjector> injector_;
    bool creationFailed_ = false;
    std::vector<int> heldKeys_;
    std::vector<MouseButton> heldButtons_;
};

}  // namespace quorvel
