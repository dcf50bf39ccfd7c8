// Monitor enumeration for the capture exports: a short-lived connection of its own, so the
// monitor picker may call it from the UI thread while the capture worker captures.
#include "capture_source.h"
#include "x11/capture_xcb.h"

namespace quorvel::native {

bool enumerateMonitors(std::vector<MonitorRect>& out) {
    x11::Display display;
    if (!display.open()) return false;
    return x11::queryMonitors(display, out);
}

}  // namespace quorvel::native
