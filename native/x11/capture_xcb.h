// Owners and helpers for the XCB connections of the X11 backend. Each family opens its own
// connection; XCB reports errors per request, so no process-wide Xlib error handler is
// touched (the host app and the other families keep theirs).
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "capture_source.h"

namespace quorvel::native::x11 {

struct XcbDisconnect {
    void operator()(xcb_connection_t* c) const noexcept { xcb_disconnect(c); }
};
using XcbConnection = std::unique_ptr<xcb_connection_t, XcbDisconnect>;

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
// Replies and errors from XCB are malloc'ed and owned by the caller.
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter>;

// A connection to $DISPLAY and its default screen.
struct Display {
    XcbConnection conn;
    xcb_screen_t* screen = nullptr;  // points into the connection's setup data
    xcb_window_t root = 0;

    // Connects; false when there is no display or it failed.
    bool open();
    explicit operator bool() const { return conn && screen; }
    // True when the screen stores pixels as 32-bit little-endian words B, G, R, x, the only
    // layout the capture sources copy.
    bool hasBgrxPixels() const;
    bool broken() const { return !conn || xcb_connection_has_error(conn.get()) != 0; }
};

// The monitors of `display` in RandR's order, or the whole screen as one monitor when the
// server has no RandR 1.5 monitor list.
bool queryMonitors(const Display& display, std::vector<MonitorRect>& out);

}  // namespace quorvel::native::x11
