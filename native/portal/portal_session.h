// One remote-desktop session of the desktop portal (org.freedesktop.portal.RemoteDesktop with a
// screen-cast source on the same session), spoken over D-Bus through GIO. Starting it shows the
// compositor's own consent dialogs and waits for the user's answer; once started, it hands out
// the PipeWire connection of the screen's stream and forwards input to the compositor.
//
// Threading: start() runs on one thread (the capture worker); the notify* calls may come from
// another (the UI thread) once start() has returned (GDBus is thread-safe). Each of them waits
// until the portal took it, so they reach the compositor in the order they were made.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct _GDBusConnection;

namespace quorvel::native::portal {

// The screen's stream as the portal described it: its PipeWire node and, where told, the
// place of the monitor in the compositor's layout.
struct StreamInfo {
    uint32_t node = 0;
    int32_t x = 0;
    int32_t y = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool hasPosition = false;
    bool hasSize = false;
};

enum class StartResult {
    started,
    refused,      // the user declined in the compositor's dialog
    timedOut,     // nobody answered within the consent wait
    unavailable,  // no portal, or one without remote desktop
    failed,
};

class PortalSession {
public:
    PortalSession() = default;
    ~PortalSession();
    PortalSession(const PortalSession&) = delete;
    PortalSession& operator=(const PortalSession&) = delete;

    // Creates the session, asks for keyboard and pointer and one monitor, and starts it: the
    // user sees the compositor's dialogs. Waits up to `consentWait` for the answers. `tokenFile`
    // (may be empty) keeps the portal's restore token between sessions where the portal gives
    // one. `why` says what went wrong on any other result than started.
    StartResult start(std::chrono::milliseconds consentWait, const std::string& tokenFile,
                      std::string& why);
    void close() noexcept;

    const StreamInfo& stream() const { return stream_; }
    bool cursorAsMetadata() const { return cursorMetadata_; }
    // A descriptor of the PipeWire connection that serves the session's stream (the caller
    // owns it), or -1.
    int openPipeWire();

    // Input, in the stream's coordinates; true once the portal took the request.
    bool motionAbsolute(double x, double y);
    // evdev button code (BTN_LEFT...)
    bool button(int32_t code, bool down);
    // steps > 0 scrolls down (towards the user)
    bool axisDiscrete(int32_t steps);
    // evdev key code
    bool keycode(int32_t code, bool down);
    bool keysym(uint32_t sym, bool down);

private:
    bool send(const char* method, void* params);

    _GDBusConnection* bus_ = nullptr;
    std::string session_;
    StreamInfo stream_;
    bool cursorMetadata_ = false;
    bool started_ = false;
};

}  // namespace quorvel::native::portal
