// The cursor family on Linux. Wayland gives clients no pointer position or image of other
// clients: on wlroots compositors the frames carry the cursor instead (the screen-copy source
// asks for it to be drawn in), so the reader answers "cannot be read" there and the app goes
// without a cursor overlay; on portal desktops the screen-cast stream's cursor metadata tells
// it where the portal offers that.
#include "cursor_backend.h"
#include "linux/cursor_backends.h"
#include "linux/display_server.h"
#include "linux/wayland_backend.h"

namespace quorvel::native {

bool readCursorState(CursorState& state) {
    if (displayServer() == DisplayServer::wayland) {
        return waylandBackend() == WaylandBackend::portal && portal::readCursorState(state);
    }
    return x11::readCursorState(state);
}

// Wayland gives no notice of pointer movement to other clients; the portal's stream metadata
// arrives with frames, which the app polls anyway.
int waitCursorChange(int timeoutMs) {
    if (displayServer() == DisplayServer::wayland) return -1;
    return x11::waitCursorChange(timeoutMs);
}

bool readCursorShape(uint8_t* rgba, int32_t capacity, CursorShape& shape) {
    if (displayServer() == DisplayServer::wayland) {
        return waylandBackend() == WaylandBackend::portal &&
               portal::readCursorShape(rgba, capacity, shape);
    }
    return x11::readCursorShape(rgba, capacity, shape);
}

}  // namespace quorvel::native
