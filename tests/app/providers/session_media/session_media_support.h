// Shared by the session media tests: a controller-side viewer without a picture.
#pragma once

#include <QByteArray>
#include <QObject>

#include <functional>
#include <optional>
#include <vector>

#include "models/frame_packet.h"
#include "services/screen/bandwidth_monitor.h"
#include "services/screen/screen_share_viewer.h"

namespace quorvel::test {

// The controller side of screen sharing without a picture: reassembles the host's frames and
// acknowledges each, so the host keeps sending.
struct AckingViewer {
    explicit AckingViewer(WebRtcPeer* peer) : monitor(peer), viewer(&monitor, peer) {
        QObject::connect(&viewer, &ScreenShareViewer::frame, &viewer,
                         [this](const QByteArray& payload) {
                             packets.push_back(payload);
                             viewer.ack();
                         });
    }
    ~AckingViewer() { viewer.dispose(); }
    std::optional<FramePacket> packet(size_t i) const {
        return i < packets.size() ? FramePacket::parse(packets[i]) : std::nullopt;
    }
    // Index of the first packet from `from` on that satisfies pred; -1 when none (yet).
    int find(size_t from, const std::function<bool(const FramePacket&)>& pred) const {
        for (size_t i = from; i < packets.size(); ++i) {
            auto p = FramePacket::parse(packets[i]);
            if (p && pred(*p)) return static_cast<int>(i);
        }
        return -1;
    }

    BandwidthMonitor monitor;
    ScreenShareViewer viewer;
    std::vector<QByteArray> packets;
};

}  // namespace quorvel::test
