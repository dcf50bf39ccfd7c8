// What each platform provides behind the rs_input_* exports. The exports (input.cpp) own the
// access-mode gate and the monitor origin; a backend only sends.
//
// Called on the app's main thread only, like the exports; backends keep their state in plain
// variables without locks.
#pragma once

#include <cstdint>

namespace quorvel::native::input {

enum class Button { left, right, middle };

// Moves the pointer to (x, y) in desktop coordinates. True when it ends there.
bool moveTo(int32_t x, int32_t y);
// True when the event was handed to the system.
bool button(Button b, bool down);
bool wheel(int32_t delta);
bool key(int32_t vk, bool down);
// units: count >= 1 UTF-16 code units.
bool text(const uint16_t* units, int32_t count);
// Told on every mode change; a backend may drop temporary state once Full Control ends.
void modeChanged(bool fullControl);

}  // namespace quorvel::native::input
