// The families that have only an X11 backend on Linux (the keyboard capture, the desktop state),
// or an X11 one and a wlroots one that needs a protocol not every compositor offers (the
// annotation overlay: layer shell; the clipboard: data control). On a Wayland session the X
// server that may still be reachable is XWayland's, which sees none of the Wayland windows and
// none of the Wayland clipboard's owners' keys; using it would look like success and do nothing
// useful (or grab XWayland's keyboard behind the user's back). These calls let each family step
// aside there.
#pragma once

namespace quorvel::native {

enum class X11OnlyFamily { keyboardCapture, clipboardImage, overlay, desktopState };

// True on a Wayland session, where `family` must not touch X; says once per process and family,
// on standard error, what the user loses.
bool x11FamilyUnavailable(X11OnlyFamily family);

}  // namespace quorvel::native
