/*
 * Sends the user's chat text over the session's chat channel and turns received text into
 * messages, publishing both through messageAdded. dispose cuts the channel subscription and
 * silences both paths.
 */
#include "services/session_features/chat_service.h"

#include "services/webrtc/webrtc_peer.h"

namespace quorvel {

ChatService::ChatService(PeerRole ownRole, WebRtcPeer* peer, QObject* parent)
    : QObject(parent), ownRole_(ownRole), peer_(peer) {
    if (peer)
        subscription_ = connect(peer->messagesOn(SessionChannel::chat), &PeerChannel::textMessage,
                                this, &ChatService::onText);
}

ChatService::~ChatService() {
    dispose();
}

void ChatService::send(const QString& text) {
    if (disposed_ || !peer_) return;
    // Stamped with the local time and the own role. sendText throws on a refused send, so
    // messageAdded runs only after the text went out.
    ChatMessage message{ownRole_, text, QDateTime::currentDateTime()};
    peer_->sendText(SessionChannel::chat, chat_wire::toJson(message));
    emit messageAdded(message);
}

void ChatService::dispose() {
    disposed_ = true;
    disconnect(subscription_);
}

void ChatService::onText(const QString& text) {
    if (disposed_) return;
    // Text that parseReceived rejects is dropped without publishing anything.
    if (auto message = chat_wire::parseReceived(text, ownRole_)) emit messageAdded(*message);
}

}  // namespace quorvel
