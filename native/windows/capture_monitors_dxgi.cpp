// Monitor enumeration through DXGI: every output attached to the desktop, in adapter order,
// then output order. Touches no capture state. Windows itself asks nobody before a screen is
// captured: the app's own consent is the only question.
#include "capture_source.h"
#include "windows/capture_dxgi.h"

namespace quorvel::native {

bool enumerateMonitors(std::vector<MonitorRect>& out) {
    out.clear();
    return windows::forEachAttachedOutput(
        [&](int32_t, const auto&, const auto&, const DXGI_OUTPUT_DESC& desc) {
            const RECT& r = desc.DesktopCoordinates;
            out.push_back(MonitorRect{r.left, r.top, r.right - r.left, r.bottom - r.top});
            return true;
        });
}

bool askDesktopConsent() {
    return true;
}

}  // namespace quorvel::native
