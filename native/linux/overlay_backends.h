// The Linux overlay windows behind requestOverlayRepaint() (overlay_linux.cpp picks one per
// display server): an override-redirect window on X11, layer-shell surfaces on wlroots
// compositors. Same contract as requestOverlayRepaint() in overlay_backend.h.
#pragma once

namespace quorvel::native::x11 {

void requestOverlayRepaint(bool start);

}  // namespace quorvel::native::x11

namespace quorvel::native::wayland {

// Stays invisible (and says once why) where the compositor offers no layer shell.
void requestOverlayRepaint(bool start);

}  // namespace quorvel::native::wayland
