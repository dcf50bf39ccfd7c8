// The overlay family on Linux: the tick count and the monitor lookup are the same for every
// display server (the monitor list comes from the capture's enumeration, which already follows
// the session); the window itself is the display server's.
#include <chrono>
#include <vector>

#include "capture_source.h"
#include "linux/display_server.h"
#include "linux/overlay_backends.h"
#include "overlay_backend.h"

namespace quorvel::native {

uint32_t overlayTickCount() {
    using namespace std::chrono;
    return static_cast<uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool overlayMonitorAt(int32_t x, int32_t y, OverlayRect& out) {
    std::vector<MonitorRect> monitors;
    if (!enumerateMonitors(monitors) || monitors.empty()) return false;
    const MonitorRect* chosen = nullptr;
    for (const MonitorRect& m : monitors)
        if (x >= m.left && x < m.left + m.width && y >= m.top && y < m.top + m.height) {
            chosen = &m;
            break;
        }
    if (!chosen)
        for (const MonitorRect& m : monitors)
            if (m.primary()) chosen = &m;
    if (!chosen) chosen = &monitors.front();
    out = OverlayRect{chosen->left, chosen->top, chosen->left + chosen->width,
                      chosen->top + chosen->height};
    return true;
}

void requestOverlayRepaint(bool start) {
    if (displayServer() == DisplayServer::wayland) {
        wayland::requestOverlayRepaint(start);
    } else {
        x11::requestOverlayRepaint(start);
    }
}

}  // namespace quorvel::native
