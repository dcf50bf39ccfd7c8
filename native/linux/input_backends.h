// The Linux injectors behind input_backend.h (input_linux.cpp picks one per display server):
// XTest on X11, the wlroots virtual pointer and virtual keyboard or the desktop portal's
// remote-desktop session on Wayland. Same contracts as
// the functions in input_backend.h; main thread only.
#pragma once

#include "input_backend.h"

namespace quorvel::native::input::xtest {

bool moveTo(int32_t x, int32_t y);
bool button(Button b, bool down);
bool wheel(int32_t delta);
bool key(int32_t vk, bool down);
bool text(const uint16_t* units, int32_t count);
void modeChanged(bool fullControl);

}  // namespace quorvel::native::input::xtest

namespace quorvel::native::input::wlr {

bool moveTo(int32_t x, int32_t y);
bool button(Button b, bool down);
bool wheel(int32_t delta);
bool key(int32_t vk, bool down);
bool text(const uint16_t* units, int32_t count);
void modeChanged(bool fullControl);

}  // namespace quorvel::native::input::wlr

namespace quorvel::native::input::portal {

bool moveTo(int32_t x, int32_t y);
bool button(Button b, bool down);
bool wheel(int32_t delta);
bool key(int32_t vk, bool down);
bool text(const uint16_t* units, int32_t count);
void modeChanged(bool fullControl);

}  // namespace quorvel::native::input::portal
