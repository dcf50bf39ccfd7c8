// One WebSocket connection to the signaling server. Keeps no session state and never
// reconnects by itself: the session controller makes a new client for every attempt.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <memory>
#include <optional>
#include <stdexcept>

#include "models/signaling_message.h"
#include "services/one_shot.h"

class QWebSocket;

namespace quorvel {

// The connection could not be established (name resolution, refused, TLS, handshake).
class SignalingConnectError : public std::runtime_error {
public:
    explicit SignalingConnectError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

// Lives on the UI thread; frames are handled in arrival order, each becoming one `message`
// before the next is read.
class SignalingClient : public QObject {
    Q_OBJECT
public:
    explicit SignalingClient(QUrl url = {}, std::optional<QSslConfiguration> ssl = std::nullopt,
                             QObject* parent = nullptr);
    ~SignalingClient() override;

    // Opens the connection, then sends the join. Throws SignalingConnectError when the
    // connection cannot be opened; the client then stays without one.
    QCoro::Task<> connectAndJoin(std::optional<QString> hostKey,
                                 std::optional<QString> presenceToken, PeerRole role, QString room,
                                 std::optional<QString> resume = std::nullopt);
    // Writes the message as one text frame; does not wait for delivery. Throws StateError
    // "SignalingClient.send called before connectAndJoin" without an open connection.
    void send(const SignalingMessage& message);
    // Stops listening first, so a close made by this side raises no `disconnected`.
    void close();
    // close(), and no further events at all.
    void dispose();

    bool isConnected() const { return socket_ != nullptr; }
    const QUrl& url() const { return url_; }

signals:
    void message(const quorvel::SignalingMessage& message);
    // One per loss of the connection.
    void disconnected();

private:
    static constexpr int kCloseHandshakeMs = 2000;

    struct OpeningHandshake {
        OneShot<bool> end{false};
        QString failure;
        bool opened = false;
    };

    void onText(const QString& text);
    void onClosed();
    void stopListening();

    QUrl url_;
    QSslConfiguration ssl_;
    std::unique_ptr<QWebSocket, void (*)(QWebSocket*)> socket_;
    QList<QMetaObject::Connection> listening_;
    // The attempt in its opening handshake, if any (the socket is owned by the attempt).
    QPointer<QWebSocket> connecting_;
    std::weak_ptr<OpeningHandshake> opening_;
    bool disposed_ = false;
};

}  // namespace quorvel
