// Input injection: replays the controller's pointer and keyboard on this machine.
//
// Called from the app's main thread only; the library keeps two plain process-wide values
// (the access mode and the shared monitor's origin) and no locks.
//
// Return values: 1 = sent, 0 = refused or not possible. Clicks, wheel, keys and text are
// refused unless the mode last set is 2 (Full Control), whatever the caller believes the
// mode to be. Pointer moves are not gated by the mode.
#pragma once

#include "rs_common.h"

// mode: 0 View Only, 1 Guide, 2 Full Control. Any other value counts as not Full Control.
// 0 until the first call. Leaving Full Control releases every key and button that injection
// still holds down, since their releases would be refused from then on.
RS_API void rs_input_set_mode(int32_t mode);

// Desktop position of the shared monitor's top-left pixel; (0, 0) until the first call.
RS_API void rs_input_set_monitor_origin(int32_t x, int32_t y);

// x, y in pixels of the shared monitor. 1 when the pointer ends at the target, else 0.
RS_API int32_t rs_input_move_mouse(int32_t x, int32_t y);

// button: 0 left, 1 right, 2 middle (anything else: 0); down: non-zero = press.
RS_API int32_t rs_input_mouse_button(int32_t button, int32_t down);

// delta in wheel units (120 per notch; positive = away from the user).
RS_API int32_t rs_input_mouse_wheel(int32_t delta);

// vk: a Windows virtual-key code; down: non-zero = press.
RS_API int32_t rs_input_key(int32_t vk, int32_t down);

// units: count UTF-16 code units, owned by the caller and only read during the call.
// Refused (0) for a null pointer or a count <= 0.
RS_API int32_t rs_input_text(const uint16_t* units, int32_t count);
