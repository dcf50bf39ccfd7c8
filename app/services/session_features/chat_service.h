#pragma once

// Text chat over the session's "chat" channel. Publishes every message, own and received, on
// messageAdded in the order they happen; keeps nothing.
//
// Lifetime: made by the session's feature set over the session's peer, disposed with it.
// Threads: the UI thread only.

#include <QObject>
#include <QPointer>

#include "models/chat_message.h"

namespace quorvel {

class WebRtcPeer;

class ChatService : public QObject {
    Q_OBJECT
public:
    // ownRole must be host or controller.
    ChatService(PeerRole ownRole, WebRtcPeer* peer, QObject* parent = nullptr);
    ~ChatService() override;

    PeerRole ownRole() const { return ownRole_; }
    // The caller trims the text and never sends an empty one. A send the channel refuses
    // (closed, not open yet) throws the peer's error and publishes nothing.
    void send(const QString& text);
    void dispose();

signals:
    void messageAdded(const quorvel::ChatMessage& message);

private:
    void onText(const QString& text);

    PeerRole ownRole_;
    QPointer<WebRtcPeer> peer_;
    QMetaObject::Connection subscription_;
    bool disposed_ = false;
};

}  // namespace quorvel
