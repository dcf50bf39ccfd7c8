// Desktop state on X11: the screen counts as protected while the X screen saver is active (a
// screen locker runs as, or alongside, the saver), or when the X server cannot be reached.
// There is no elevation boundary between X clients of one display, so the elevated-foreground
// bit is never set here.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "desktop_backend.h"
#include "linux/x11_only.h"
#include "rs_desktop.h"
#include "x11/input_xlib.h"

namespace quorvel::native::desktop {

int32_t state() {
    // Wayland offers clients no way to see the lock screen; answering "protected" for ever
    // would stop every session, and the compositor keeps a locked desktop out of capture.
    if (x11FamilyUnavailable(X11OnlyFamily::desktopState)) return 0;
    // A connection per call keeps this stateless and callable from any thread; it is polled
    // about every second and a half.
    x11::DisplayPtr d = x11::openDisplay();
    if (!d) return RS_DESKTOP_PROTECTED;
    int event = 0, error = 0;
    if (!XScreenSaverQueryExtension(d.get(), &event, &error)) return 0;
    x11::XPtr<XScreenSaverInfo> info(XScreenSaverAllocInfo());
    if (!info || !XScreenSaverQueryInfo(d.get(), DefaultRootWindow(d.get()), info.get())) return 0;
    return info->state == ScreenSaverOn ? RS_DESKTOP_PROTECTED : 0;
}

}  // namespace quorvel::native::desktop
