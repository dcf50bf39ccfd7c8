#pragma once

// What the screen-sharing services need from the session's media link: send on a labelled data
// channel, read its queue size, and hear its messages. PeerMediaLink is the real one over a
// WebRtcPeer; tests may put a scripted link in its place.
//
// Threads: the UI thread only, like the peer.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

namespace quorvel {

class WebRtcPeer;

namespace screen_labels {
inline const QString video = QStringLiteral("video");
inline const QString control = QStringLiteral("control");
inline const QString fast = QStringLiteral("fast");
}  // namespace screen_labels

class MediaLink : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Both throw when the channel is not open (WebRtcStateError from the peer) or the message is
    // too large for a data channel.
    virtual void sendText(const QString& label, const QString& text) = 0;
    virtual void sendBinary(const QString& label, const QByteArray& bytes) = 0;
    virtual quint64 bufferedAmount(const QString& label) const = 0;
    // Calls channelOpened(label) once when the channel is open (at once if it already is).
    virtual void watchOpen(const QString& label) = 0;

Q_SIGNALS:
    void textMessage(const QString& label, const QString& text);
    void binaryMessage(const QString& label, const QByteArray& bytes);
    void channelOpened(const QString& label);
};

// The link over a real peer. The peer must outlive it (the session controller owns both and
// disposes the services first).
class PeerMediaLink : public MediaLink {
    Q_OBJECT
public:
    explicit PeerMediaLink(WebRtcPeer* peer, QObject* parent = nullptr);
    void sendText(const QString& label, const QString& text) override;
    void sendBinary(const QString& label, const QByteArray& bytes) override;
    quint64 bufferedAmount(const QString& label) const override;
    void watchOpen(const QString& label) override;
    WebRtcPeer* peer() const { return guard_ ? peer_ : nullptr; }

private:
    QCoro::Task<> awaitOpen(QString label);
    WebRtcPeer* peer_;
    QPointer<QObject> guard_;  // the same peer, to see it go
};

}  // namespace quorvel
