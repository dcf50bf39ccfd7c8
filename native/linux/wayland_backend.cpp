#include "linux/wayland_backend.h"

#include "wayland/wayland_connection.h"

namespace quorvel::native {

namespace {

WaylandBackend detect() {
    wayland::Connection conn;
    // An unreachable compositor stays with the wlroots backends, which say so.
    if (!conn.open()) return WaylandBackend::wlroots;
    return conn.screencopy() || conn.pointerManager() ? WaylandBackend::wlroots
                                                      : WaylandBackend::portal;
}

}  // namespace

WaylandBackend waylandBackend() {
    static const WaylandBackend backend = detect();
    return backend;
}

}  // namespace quorvel::native
