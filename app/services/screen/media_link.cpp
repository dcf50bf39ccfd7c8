/*
 * PeerMediaLink adapts a WebRtcPeer to MediaLink. Messages from the three channels are re-emitted
 * as signals tagged with their channel. Sends go through the peer and throw WebRtcStateError once
 * peer() returns null.
 */
#include "services/screen/media_link.h"

#include "services/webrtc/webrtc_peer.h"

namespace quorvel {

PeerMediaLink::PeerMediaLink(WebRtcPeer* peer, QObject* parent)
    : MediaLink(parent), peer_(peer), guard_(peer) {
    // Each lambda captures its own channel, so one handler set serves all three.
    for (SessionChannel channel :
         {SessionChannel::video, SessionChannel::control, SessionChannel::fast}) {
        PeerChannel* stream = peer->messagesOn(channel);
        connect(stream, &PeerChannel::textMessage, this,
                [this, channel](const QString& text) { Q_EMIT textMessage(channel, text); });
        connect(stream, &PeerChannel::binaryMessage, this,
                [this, channel](const QByteArray& bytes) { Q_EMIT binaryMessage(channel, bytes); });
    }
}

void PeerMediaLink::sendText(SessionChannel channel, const QString& text) {
    if (!peer()) throw WebRtcStateError("the peer is gone");
    peer_->sendText(channel, text);
}

void PeerMediaLink::sendBinary(SessionChannel channel, const QByteArray& bytes) {
    if (!peer()) throw WebRtcStateError("the peer is gone");
    peer_->sendBinary(channel, bytes);
}

quint64 PeerMediaLink::bufferedAmount(SessionChannel channel) const {
    // A gone peer reports nothing queued instead of throwing.
    return peer() ? peer_->bufferedAmount(channel) : 0;
}

void PeerMediaLink::watchOpen(SessionChannel channel) {
    // The task is started but not awaited; the result arrives only as channelOpened.
    awaitOpen(channel);
}

QCoro::Task<> PeerMediaLink::awaitOpen(SessionChannel channel) {
    // The link may be destroyed while the wait is suspended, so self is checked after resuming.
    QPointer<PeerMediaLink> self(this);
    WebRtcPeer* peer = this->peer();
    if (!peer) co_return;
    try {
        co_await peer->waitUntilOpen(channel);
    } catch (...) {
        // A failed wait emits nothing.
        co_return;
    }
    if (self && self->peer()) Q_EMIT self->channelOpened(channel);
}

}  // namespace quorvel
