#pragma once

// What the screen-sharing services need from the session's media link: send on a session
// channel, read its queue size, and hear its messages. PeerMediaLink is the real one over a
// WebRtcPeer; tests may put a scripted link in its place.
//
// Threads: the UI thread only, like the peer.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include "models/session_channel.h"

namespace quorvel {

class WebRtcPeer;

class MediaLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Both throw when the channel is not open (WebRtcStateError from the peer) or the message is
    // too large for a data channel.
    virtual void sendText(SessionChannel channel, const QString& text) = 0;
    virtual void sendBinary(SessionChannel channel, const QByteArray& bytes) = 0;
    virtual quint64 bufferedAmount(SessionChannel channel) const = 0;
    // Emits channelOpened(channel) once when the channel is open (at once if it already is).
    virtual void watchOpen(SessionChannel channel) = 0;

Q_SIGNALS:
    void textMessage(quorvel::SessionChannel channel, const QString& text);
    void binaryMessage(quorvel::SessionChannel channel, const QByteArray& bytes);
    void channelOpened(quorvel::SessionChannel channel);
};

// The link over a real peer. The peer must outlive it (the session controller owns both and
// disposes the services first).
class PeerMediaLink : public MediaLink {
    Q_OBJECT
public:
    explicit PeerMediaLink(WebRtcPeer* peer, QObject* parent = nullptr);
    void sendText(SessionChannel channel, const QString& text) override;
    void sendBinary(SessionChannel channel, const QByteArray& bytes) override;
    quint64 bufferedAmount(SessionChannel channel) const override;
    void watchOpen(SessionChannel channel) override;
    WebRtcPeer* peer() const { return guard_ ? peer_ : nullptr; }

private:
    QCoro::Task<> awaitOpen(SessionChannel channel);
    WebRtcPeer* peer_;
    QPointer<QObject> guard_;  // the same peer, to see it go
};

}  // namespace quorvel
