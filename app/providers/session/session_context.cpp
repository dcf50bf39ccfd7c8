#include "providers/session/session_context.h"

#include "services/webrtc/webrtc_peer.h"

namespace quorvel {

QCoro::Task<WebRtcPeer*> SessionContext::channelOpened(SessionChannel channel) {
    const SessionScope scope = sessionScope();
    WebRtcPeer* peer = currentPeer();
    if (!peer) co_return nullptr;
    bool alive = false;
    try {
        alive = co_await scope.await(peer->waitUntilOpen(channel));
    } catch (...) {
        co_return nullptr;  // the peer went before the channel opened
    }
    if (!alive || currentPeer() != peer) co_return nullptr;
    co_return peer;
}

}  // namespace quorvel
