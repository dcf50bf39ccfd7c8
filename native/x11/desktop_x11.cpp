// Desktop state on X11: the screen counts as protected while the X screen saver is active (a
// screen locker runs as, or alongside, the saver), or when the X server cannot be reached.
// There is no elevation boundary between X clients of one display, so the elevated-foreground
// bit is never set here.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include "desktop_backend.h"
#include "rs_desktop.h"
#include "x11/input_xlib.h"

namespace quorvel::native::desktop {

int32_t state() {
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
