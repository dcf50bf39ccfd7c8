#include "services/signaling_client.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include "models/errors.h"
#include "services/app_config.h"
#include "services/one_shot.h"

namespace quorvel {

namespace {
// Sockets are released from the event loop: a socket may be closed from inside one of its
// own signal handlers.
void releaseSocket(QWebSocket* socket) {
    if (socket) socket->deleteLater();
}

}  // namespace

SignalingClient::SignalingClient(QUrl url, std::optional<QSslConfiguration> ssl, QObject* parent)
    : QObject(parent),
      url_(url.isEmpty() ? AppConfig::signalingUrl() : std::move(url)),
      ssl_(ssl ? *ssl : AppConfig::sslConfiguration()),
      socket_(nullptr, &releaseSocket) {}

SignalingClient::~SignalingClient() {
    dispose();
}

QCoro::Task<> SignalingClient::connectAndJoin(std::optional<QString> hostKey,
                                              std::optional<QString> presenceToken, PeerRole role,
                                              QString room, std::optional<QString> resume) {
    QPointer<SignalingClient> self(this);
    auto* socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest);
    std::unique_ptr<QWebSocket, void (*)(QWebSocket*)> owner(socket, &releaseSocket);
    socket->setSslConfiguration(ssl_);

    // Either outcome of the opening handshake ends the wait; a failure keeps its text. The
    // socket's signals are followed directly and only the single end is awaited: its
    // stateChanged can fire again (connected, then closing when the server answers the upgrade
    // and closes at once) before the waiter runs. The handlers share the attempt's state rather
    // than point into this frame, which may be gone while the socket still has events to give.
    auto attempt = std::make_shared<OpeningHandshake>();
    auto connected = connect(socket, &QWebSocket::connected, socket, [attempt] {
        attempt->opened = true;
        attempt->end.settle(true);
    });
    auto failed = connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                          socket, [attempt, socket](QAbstractSocket::SocketError) {
                              if (attempt->failure.isEmpty())
                                  attempt->failure = socket->errorString();
                              attempt->end.settle(false);
                          });
    auto sslFailed = connect(socket, &QWebSocket::sslErrors, socket,
                             [attempt](const QList<QSslError>& errors) {
                                 if (attempt->failure.isEmpty() && !errors.isEmpty())
                                     attempt->failure = errors.first().errorString();
                                 if (!attempt->failure.isEmpty()) attempt->end.settle(false);
                             });
    auto closed = connect(socket, &QWebSocket::stateChanged, socket,
                          [attempt](QAbstractSocket::SocketState state) {
                              if (state == QAbstractSocket::UnconnectedState)
                                  attempt->end.settle(false);
                          });
    // close() ends an attempt still in its handshake: a server that never answers the upgrade
    // would otherwise hold the socket, and this frame, for as long as the process lives.
    connecting_ = socket;
    opening_ = attempt;
    socket->open(url_);
    // open() may already have failed without a state change still to come.
    if (socket->state() == QAbstractSocket::UnconnectedState) attempt->end.settle(false);
    const bool handshakeDone = co_await attempt->end;
    disconnect(connected);
    disconnect(failed);
    disconnect(sslFailed);
    disconnect(closed);
    if (self && self->connecting_ == socket) {
        connecting_.clear();
        opening_.reset();
    }
    if (!handshakeDone || !attempt->opened || socket->state() != QAbstractSocket::ConnectedState) {
        QString failure = attempt->failure;
        if (failure.isEmpty()) failure = socket->errorString();
        throw SignalingConnectError(failure);
    }
    if (!self || disposed_) co_return;

    socket_ = std::move(owner);
    listening_ << connect(socket, &QWebSocket::textMessageReceived, this, &SignalingClient::onText);
    // A binary frame is not part of the protocol: it is ignored by not listening for it.
    listening_ << connect(socket, &QWebSocket::disconnected, this, &SignalingClient::onClosed);
    listening_ << connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                          this, &SignalingClient::onClosed);

    send(SignalingMessage::join(room, role, hostKey, presenceToken, resume));
}

void SignalingClient::send(const SignalingMessage& message) {
    if (!socket_)
        throw StateError(QStringLiteral("SignalingClient.send called before connectAndJoin"));
    socket_->sendTextMessage(QString::fromUtf8(message.toJsonText()));
}

void SignalingClient::onText(const QString& text) {
    if (disposed_) return;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return;
    try {
        const SignalingMessage parsed = SignalingMessage::fromJson(doc.object());
        emit message(parsed);
    } catch (const ArgumentError&) {
        // Malformed or unknown messages are dropped; the connection stays.
    }
}

void SignalingClient::onClosed() {
    // The first error or the end of the connection stops the listening.
    stopListening();
    socket_.reset();
    if (!disposed_) emit disconnected();
}

void SignalingClient::stopListening() {
    for (const auto& c : std::as_const(listening_)) disconnect(c);
    listening_.clear();
}

void SignalingClient::close() {
    stopListening();
    if (const auto attempt = opening_.lock()) {
        attempt->failure = QStringLiteral("the connection was closed before it opened");
        attempt->end.settle(false);
    }
    opening_.reset();
    if (QWebSocket* socket = connecting_) {
        connecting_.clear();
        socket->abort();
    }
    if (!socket_) return;
    // The socket outlives this call until the close handshake is done (or a short time has
    // passed): deleting it at once drops the close frame, and the server then takes a
    // deliberate leave for a lost connection and keeps the place for its grace period.
    QWebSocket* socket = socket_.release();
    connect(socket, &QWebSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kCloseHandshakeMs, socket, &QObject::deleteLater);
    socket->close();
}

void SignalingClient::dispose() {
    close();
    disposed_ = true;
}

}  // namespace quorvel
