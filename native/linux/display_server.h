// Which display server the Linux backends talk to, decided once per process from the session's
// environment. On a Wayland session the X server (XWayland) shows only its own, usually empty,
// root window and XTest reaches only XWayland clients, so the X11 backends must not be used
// there even though $DISPLAY is set.
#pragma once

namespace quorvel::native {

enum class DisplayServer { x11, wayland };

// Wayland when XDG_SESSION_TYPE is "wayland", or when it is unset and WAYLAND_DISPLAY is set;
// X11 otherwise. Read on first use and kept: the backends of one process never mix.
DisplayServer displayServer();

// Says once per process and reason, on standard error, why a Wayland desktop cannot be shared
// (the exports themselves only answer failure).
void reportUnsupportedDesktop(const char* reason);

}  // namespace quorvel::native
