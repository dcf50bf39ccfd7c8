// Session options for an app a test runs: the test's own signaling server, and peers that meet
// on loopback only. Never the built-in STUN entry: a missing ICE list means no ICE server at all.
#pragma once

#include <QUrl>
#include <memory>

#include "providers/session_controller.h"
#include "services/webrtc/webrtc_peer.h"

namespace quorvel::test {

inline std::shared_ptr<SessionControllerOptions> loopbackSessionOptions(const QUrl& signalingUrl) {
    auto options = std::make_shared<SessionControllerOptions>();
    options->signalingUrl = signalingUrl;
    options->makePeer = [](std::optional<QList<QVariantMap>> ice) {
        return std::make_unique<WebRtcPeer>(ice.value_or(QList<QVariantMap>{}),
                                            WebRtcPeer::NetworkScope::loopbackOnly);
    };
    return options;
}

}  // namespace quorvel::test
