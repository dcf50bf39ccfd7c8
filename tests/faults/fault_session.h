// A session whose media link runs over an ImpairedLink: the host's peer lives in the link's
// namespace "a", the controller's in "b", so their only path to each other is the forwarded
// link; signaling stays on 127.0.0.1 in the test's own namespace. The controller shows the
// picture as the session screen does (viewer, bandwidth monitor, compositor), and the host's
// screen is the test's Xvfb, where an X client window records the input that arrives.
#pragma once

#include <QImage>
#include <QPointer>

#include <cstdlib>
#include <memory>

#include "models/session_state.h"
#include "services/screen/bandwidth_monitor.h"
#include "services/screen/frame_compositor.h"
#include "services/screen/screen_share_viewer.h"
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

// The controller's picture, built as the session screen builds it.
struct Picture {
    explicit Picture(WebRtcPeer* peer) : monitor(peer), viewer(&monitor, peer) {
        QPointer<ScreenShareViewer> v(&viewer);
        compositor = std::make_unique<FrameCompositor>(
            [v] {
                if (v) v->requestKeyframe();
            },
            [v] {
                if (v) v->ack();
            });
        QObject::connect(&viewer, &ScreenShareViewer::frame, compositor.get(),
                         &FrameCompositor::onPayload);
        viewer.requestKeyframe();
    }
    ~Picture() {
        compositor->dispose();
        viewer.dispose();
    }
    const QImage& image() const { return compositor->currentImage(); }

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

    BandwidthMonitor monitor;
    ScreenShareViewer viewer;
    std::unique_ptr<FrameCompositor> compositor;
};

}  // namespace quorvel::test
