// The Linux cursor readers behind readCursorState/readCursorShape (cursor_linux.cpp picks one).
#pragma once

#include "cursor_backend.h"

namespace quorvel::native::x11 {

bool readCursorState(CursorState& state);
bool readCursorShape(uint8_t* rgba, int32_t capacity, CursorShape& shape);
int waitCursorChange(int timeoutMs);

}  // namespace quorvel::native::x11

namespace quorvel::native::portal {

bool readCursorState(CursorState& state);
bool readCursorShape(uint8_t* rgba, int32_t capacity, CursorShape& shape);

}  // namespace quorvel::native::portal
