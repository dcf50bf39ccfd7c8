// The platform side of the cursor family (native/x11/cursor_x11.cpp,
// native/windows/cursor_windows.cpp). The state and shape are read from one thread (the app's UI
// thread); waitCursorChange may block another meanwhile.
#pragma once

#include <cstdint>

namespace quorvel::native {

struct CursorState {
    int32_t x = 0;  // desktop position of the hot spot
    int32_t y = 0;
    bool visible = false;
    int64_t handle = 0;  // equal values mean the same shape; 0 when there is none
};

// false when the cursor cannot be read.
bool readCursorState(CursorState& state);

// 1: the pointer may have moved or the cursor changed; 0: `timeoutMs` passed without; -1: no
// notice of changes here (or no cursor). Blocks the calling thread, which may be another than
// the one reading the state.
int waitCursorChange(int timeoutMs);

struct CursorShape {
    int32_t width = 0;
    int32_t height = 0;
    int32_t hotspotX = 0;
    int32_t hotspotY = 0;
};

// Writes the current cursor as straight R, G, B, A into `rgba` and fills `shape`. false (and
// nothing written) when there is no cursor, it cannot be read, or capacity < w x h x 4.
bool readCursorShape(uint8_t* rgba, int32_t capacity, CursorShape& shape);

}  // namespace quorvel::native
