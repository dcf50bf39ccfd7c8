#pragma once

// For tests only: what a foreign peer could do but ours never does.

#include "webrtc_peer.h"

namespace quorvel::webrtc_internal {

// Creates one more in-band data channel with that label (ordered, reliable) on the connection;
// the remote side is handed a channel outside the session's table. Needs initialize().
void createExtraChannelForTest(WebRtcPeer& peer, const QString& label);

// Whether the host's offer carries the audio transceiver (it always does in the app); for
// measuring what the audio transceiver costs the data channels. Before createOfferAsHost().
void setOfferAudioForTest(WebRtcPeer& peer, bool withAudio);

}  // namespace quorvel::webrtc_internal
