// A session whose media link runs over an ImpairedLink: the host's peer lives in the link's
// namespace "a", the controller's in "b", so their only path to each other is the forwarded
// link; signaling stays on 127.0.0.1 in the test's own namespace. The controller's picture is
// its session's own viewer, and the host's screen is the test's Xvfb, where an X client window
// records the input that arrives.
#pragma once

#include <QImage>
#include <QPointer>

#include <cstdlib>
#include <memory>

#include "models/session_state.h"
#include "providers/session_controller.h"
#include "services/screen/frame_compositor.h"
#include "services/webrtc/webrtc_peer.h"
#include "support/impaired_link.h"
#include "support/session_pair.h"
#include "support/wait_until.h"

namespace quorvel::test {

// Peers whose network thread starts inside one end of the link; the calling thread goes back
// to its own namespace at once, so later signaling connections still reach the server.
inline PeerFactory peersAt(ImpairedLink& link, ImpairedLink::End end) {
    return [&link, end](std::optional<QList<QVariantMap>> ice) {
        link.enter(end);
        auto peer = std::make_unique<WebRtcPeer>(ice.value_or(QList<QVariantMap>{}),
                                                 WebRtcPeer::NetworkScope::allAdapters);
        peer->initialize();  // the WebRTC threads start here, in this namespace
        link.enterRoot();
        return peer;
    };
}

// The controller's picture: the compositor of the controller session's own viewer, the one
// its session screen shows (and the only one acknowledging frames to the host, as in the app).
struct Picture {
    explicit Picture(SessionController* controller) : controller_(controller) {}
    const QImage& image() const {
        static const QImage none;
        const FrameCompositor* compositor = controller_ ? controller_->viewerCompositor() : nullptr;
        return compositor ? compositor->currentImage() : none;
    }

    // Whether the picture is w x h and shows `rgb` (within JPEG's error) at a few points spread
    // over it, away from the edges.
    bool shows(unsigned long rgb, int w, int h) const {
        const QImage& img = image();
        if (img.width() != w || img.height() != h) return false;
        for (const auto& [fx, fy] :
             {std::pair{0.25, 0.25}, std::pair{0.75, 0.25}, std::pair{0.5, 0.5},
              std::pair{0.25, 0.75}, std::pair{0.75, 0.75}}) {
            const QColor c = img.pixelColor(int(w * fx), int(h * fy));
            if (std::abs(c.red() - int((rgb >> 16) & 0xff)) > 24 ||
                std::abs(c.green() - int((rgb >> 8) & 0xff)) > 24 ||
                std::abs(c.blue() - int(rgb & 0xff)) > 24)
                return false;
        }
        return true;
    }

private:
    QPointer<SessionController> controller_;
};

}  // namespace quorvel::test
