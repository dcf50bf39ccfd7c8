#pragma once

// For tests only: what a foreign peer could do but ours never does.

#include "webrtc_peer.h"

namespace quorvel::webrtc_internal {

// Creates one more in-band data channel with that label (ordered, reliable) on the connection;
// the remote side is handed a channel outside the session's table. Needs initialize().
void createExtraChannelForTest(WebRtcPeer& peer, const QString& label);

}  // namespace quorvel::webrtc_internal
