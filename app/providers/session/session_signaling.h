// The signaling connection of a session: the client, what it is connected to, and the queue
// that hands its messages to the session one at a time (a handler may await the database or the
// peer), dropping those of a session that has been torn down meanwhile.
//
// Threads: the UI thread only. Lives as long as its session controller.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <deque>
#include <functional>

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

    // Teardown, in the controller's order: nothing more arrives, what is queued is dropped,
    // the client is handed over to the release.
    void disconnectClient();
    void clearQueue() { queue_.clear(); }
    SignalingClient* take();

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
};

}  // namespace quorvel
