// The controller's picture against the host's screen, as the Wayland end-to-end tests compare
// them: screenshots read back as pictures, where the host's picture stands on the controller's
// screen (read afresh for every use: the session screen's bars may still be settling), and a
// comparison of cell means over a grid. Plain POSIX and the standard library.
//
// Threads: the test's main thread only.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "e2e/harness.h"
#include "support/ppm_picture.h"

namespace quorvel::e2e {

using test::Picture;
using test::readPpm;

inline std::string describe(const std::optional<Rect>& r) {
    std::ostringstream out;
    if (r)
        out << r->x << " " << r->y << " " << r->w << " " << r->h;
    else
        out << "(none)";
    return out.str();
}

// The host's screen of hostWidth x hostHeight as the controller's session screen shows it.
class RemotePicture {
public:
    RemotePicture(AppInstance& controller, int hostWidth, int hostHeight)
        : controller_(controller), hostWidth_(hostWidth), hostHeight_(hostHeight) {}

    // Where the picture stands on the controller's screen now.
    std::optional<Rect> onController() {
        const auto view = controller_.geometry("remoteFrameView");
        const auto inner =
            parseRect(controller_.property("remoteFrameView", "pictureRect").value_or(""));
        if (!view || !inner || inner->w <= 0 || inner->h <= 0) return std::nullopt;
        return Rect{view->x + inner->x, view->y + inner->y, inner->w, inner->h};
    }

    // The controller's screen pixel that shows host pixel (hx, hy).
    std::pair<int, int> toController(const Rect& picture, int hx, int hy) const {
        return {int(std::floor(picture.x + (hx + 0.5) * picture.w / hostWidth_)),
                int(std::floor(picture.y + (hy + 0.5) * picture.h / hostHeight_))};
    }

    // Shoots both screens (into `workDir`) until the host's picture on the controller matches
    // the host's screen over a 16 x 10 grid of cells, or `limit` passes. worst() and picture()
    // then tell the last comparison.
    bool waitSame(const std::function<bool(const std::string&)>& shootHost,
                  const std::function<bool(const std::string&)>& shootController,
                  const std::string& workDir, std::chrono::milliseconds limit) {
        return waitUntil(
            [&] {
                picture_ = onController();
                const std::string hostShot = workDir + "/host.ppm";
                const std::string controllerShot = workDir + "/controller.ppm";
                if (!picture_ || !shootHost(hostShot) || !shootController(controllerShot))
                    return false;
                // A layout that moved while the shots were taken is read again.
                const auto after = onController();
                if (!after || describe(after) != describe(picture_)) return false;
                const auto h = readPpm(hostShot);
                const auto c = readPpm(controllerShot);
                if (!h || !c || h->width != hostWidth_ || h->height != hostHeight_) return false;
                worst_ = 0;
                constexpr int kCols = 16, kRows = 10;
                for (int row = 0; row < kRows; ++row)
                    for (int col = 0; col < kCols; ++col) {
                        const int hx0 = col * hostWidth_ / kCols,
                                  hx1 = (col + 1) * hostWidth_ / kCols;
                        const int hy0 = row * hostHeight_ / kRows,
                                  hy1 = (row + 1) * hostHeight_ / kRows;
                        const auto [cx0, cy0] = toController(*picture_, hx0, hy0);
                        const auto [cx1, cy1] = toController(*picture_, hx1 - 1, hy1 - 1);
                        // Cells without their borders: scaling blurs edges between cells.
                        const auto hm = h->mean(hx0 + 4, hy0 + 4, hx1 - 4, hy1 - 4);
                        const auto cm = c->mean(cx0 + 4, cy0 + 4, cx1 - 3, cy1 - 3);
                        for (int k = 0; k < 3; ++k)
                            worst_ = std::max(worst_, std::abs(hm[k] - cm[k]));
                    }
                return worst_ < 24;
            },
            limit);
    }
    double worst() const { return worst_; }
    const std::optional<Rect>& picture() const { return picture_; }

private:
    AppInstance& controller_;
    int hostWidth_, hostHeight_;
    double worst_ = 0;
    std::optional<Rect> picture_;
};

}  // namespace quorvel::e2e
