// Which Wayland interfaces the capture, cursor and input backends use, decided once per process:
// the wlroots protocols where the compositor offers them (no prompt, damage from the compositor),
// the desktop portal otherwise (GNOME, KDE: the compositor asks the user).
#pragma once

namespace quorvel::native {

enum class WaylandBackend { wlroots, portal };

// Only meaningful when displayServer() is wayland.
WaylandBackend waylandBackend();

}  // namespace quorvel::native
