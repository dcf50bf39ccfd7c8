// The pointer on portal desktops, from the screen-cast stream's cursor metadata (where the
// portal offers it; otherwise the pointer is drawn into the frames and cannot be read here).
#include "linux/cursor_backends.h"
#include "portal/portal_share.h"

namespace quorvel::native::portal {

bool readCursorState(CursorState& state) {
    auto share = currentShare();
    if (!share || !share->session.cursorAsMetadata()) return false;
    if (!share->stream.cursorState(state)) return false;
    const StreamInfo& info = share->session.stream();
    if (info.hasPosition) {
        state.x += info.x;
        state.y += info.y;
    }
    return true;
}

bool readCursorShape(uint8_t* rgba, int32_t capacity, CursorShape& shape) {
    auto share = currentShare();
    if (!share || !share->session.cursorAsMetadata()) return false;
    return share->stream.cursorShape(rgba, capacity, shape);
}

}  // namespace quorvel::native::portal
