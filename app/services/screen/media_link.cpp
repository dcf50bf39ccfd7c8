#include "services/screen/media_link.h"

#include "services/webrtc/webrtc_peer.h"

namespace quorvel {

PeerMediaLink::PeerMediaLink(WebRtcPeer* peer, QObject* parent)
    : MediaLink(parent), peer_(peer), guard_(peer) {
    for (const QString& label :
         {screen_labels::video, screen_labels::control, screen_labels::fast}) {
        PeerChannel* channel = peer->messagesOn(label);
        connect(channel, &PeerChannel::textMessage, this,
                [this, label](const QString& text) { Q_EMIT textMessage(label, text); });
        connect(channel, &PeerChannel::binaryMessage, this,
                [this, label](const QByteArray& bytes) { Q_EMIT binaryMessage(label, bytes); });
    }
}

void PeerMediaLink::sendText(const QString& label, const QString& text) {
    if (!peer()) throw WebRtcStateError("the peer is gone");
    peer_->sendText(label, text);
}

void PeerMediaLink::sendBinary(const QString& label, const QByteArray& bytes) {
    if (!peer()) throw WebRtcStateError("the peer is gone");
    peer_->sendBinary(label, bytes);
}

quint64 PeerMediaLink::bufferedAmount(const QString& label) const {
    return peer() ? peer_->bufferedAmount(label) : 0;
}

void PeerMediaLink::watchOpen(const QString& label) {
    awaitOpen(label);
}

QCoro::Task<> PeerMediaLink::awaitOpen(QString label) {
    QPointer<PeerMediaLink> self(this);
    WebRtcPeer* peer = this->peer();
    if (!peer) co_return;
    try {
        co_await peer->waitUntilOpen(label);
    } catch (...) {
        co_return;
    }
    if (self && self->peer()) Q_EMIT self->channelOpened(label);
}

}  // namespace quorvel
