// What kind of desktop session the app runs in, for the parts that must work differently there.
//
// Threads: any.
#pragma once

namespace quorvel {

// True on a Wayland session (XDG_SESSION_TYPE is "wayland", or it is unset and WAYLAND_DISPLAY
// is set), also when this app itself runs through XWayland. The native library decides the same
// way.
bool waylandSession();

// True when this app's windows are Wayland surfaces (Qt's "wayland" platform).
bool runsOnWayland();

}  // namespace quorvel
