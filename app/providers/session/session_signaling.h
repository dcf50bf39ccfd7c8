// The signaling connection of a session: the client, what it is connected to, the ICE servers
// the server handed out for the session's peer, and the queue that hands its messages to the
// session one at a time (a handler may await the database or the peer), dropping those of a
// session that has been torn down meanwhile.
//
// Threads: the UI thread only. Lives as long as its session controller.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QVariantMap>
#include <deque>
#include <functional>
#include <optional>

#include "models/signaling_message.h"
#include "providers/session_scope.h"

namespace quorvel {

class SignalingClient;

class SessionSignaling : public QObject {
    Q_OBJECT

public:
    using Handler = std::function<QCoro::Task<>(SignalingMessage)>;
    // `generations` stamps each message with the session it arrived in; `handler` handles it.
    SessionSignaling(const SessionGenerations& generations, Handler handler,
                     QObject* parent = nullptr);
    ~SessionSignaling() override;

    SignalingClient* client() const { return client_; }
    // Makes `client` (owned from now on) the session's connection.
    void attach(SignalingClient* client);
    // attach(), then the client it replaces is released.
    void replace(SignalingClient* client);
    // Throws StateError without a client.
    void send(const SignalingMessage& message);
    bool trySend(const SignalingMessage& message);
    // The server's ICE list for the next peer; none: the built-in entry.
    const std::optional<QList<QVariantMap>>& iceServers() const { return iceServers_; }
    void setIceServers(std::optional<QList<QVariantMap>> servers) {
        iceServers_ = std::move(servers);
    }

    // Teardown, in the controller's order: nothing more arrives, what is queued is dropped,
    // the client is handed over to the release, the ICE list is forgotten.
    void disconnectClient();
    void clearQueue() { queue_.clear(); }
    SignalingClient* take();
    void clearIceServers() { iceServers_.reset(); }

signals:
    // The connection of `client` dropped (it may no longer be the session's).
    void lost(SignalingClient* client);

private:
    struct Queued {
        SignalingMessage message;
        quint64 generation = 0;
    };
    void enqueue(const SignalingMessage& message);
    QCoro::Task<> drain();

    const SessionGenerations& generations_;
    Handler handler_;
    SignalingClient* client_ = nullptr;  // owned; released through dispose() + deleteLater()
    QList<QMetaObject::Connection> connections_;
    std::deque<Queued> queue_;
    bool draining_ = false;
    std::optional<QList<QVariantMap>> iceServers_;
};

}  // namespace quorvel
