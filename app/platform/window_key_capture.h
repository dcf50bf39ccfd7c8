// Keyboard capture through the app's own windows, for desktops that give no process the whole
// keyboard (a Wayland session: keys reach only the focused client, and XWayland's keyboard sees
// only XWayland's windows). The keys come as the window's key events and are turned into the
// virtual-key codes the host expects; where the compositor offers it, the window also asks it to
// pass on the keys it would use for its own shortcuts (keyboard-shortcuts-inhibit).
//
// Threads: the UI thread.
#pragma once

#include <memory>

#include "services/input/local_key_capture.h"

namespace quorvel {

// The window capture when this app runs on a Wayland session (natively or through XWayland),
// else none (the native library's capture serves).
std::unique_ptr<LocalKeyCapture> createWindowKeyCapture();

}  // namespace quorvel
