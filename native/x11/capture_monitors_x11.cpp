// Monitor enumeration for the capture exports: a short-lived connection of its own, so the
// monitor picker may call it from the UI thread while the capture worker captures.
#include "linux/capture_backends.h"
#include "x11/capture_xcb.h"

namespace quorvel::native::x11 {

bool enumerateMonitors(std::vector<MonitorRect>& out) {
    Display display;
    if (!display.open()) return false;
    return queryMonitors(display, out);
}

}  // namespace quorvel::native::x11
