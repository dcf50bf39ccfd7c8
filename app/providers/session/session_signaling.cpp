/*
 * Feeds one signaling client's messages to the session handler, one message at a time. attach()
 * connects the client's message and disconnected signals to this object and records the
 * connections, so disconnectClient() can cut them. Each arriving message is stamped with the
 * current generation and queued. drain() then runs the handler on each message and awaits it
 * before taking the next. Entries stamped in an older generation are skipped. The draining_ flag
 * keeps a second drain from starting while one is suspended.
 */
#include "providers/session/session_signaling.h"

#include "models/errors.h"
#include "services/signaling_client.h"

namespace quorvel {

SessionSignaling::SessionSignaling(const SessionGenerations& generations, Handler handler,
                                   QObject* parent)
    : QObject(parent), generations_(generations), handler_(std::move(handler)) {}

SessionSignaling::~SessionSignaling() = default;

void SessionSignaling::attach(SignalingClient* client) {
    // Earlier connections are cut first, so a previously attached client no longer feeds the queue
    // or emits lost().
    disconnectClient();
    client_ = client;
    connections_ << connect(client, &SignalingClient::message, this,
                            [this](const SignalingMessage& m) { enqueue(m); });
    connections_ << connect(client, &SignalingClient::disconnected, this,
                            [this, client] { emit lost(client); });
}

void SessionSignaling::replace(SignalingClient* client) {
    SignalingClient* previous = client_;
    attach(client);
    // Only a different previous client is released; attaching the same client again keeps it.
    if (previous && previous != client) {
        previous->dispose();
        previous->deleteLater();
    }
}

void SessionSignaling::send(const SignalingMessage& message) {
    if (!client_)
        throw StateError(QStringLiteral("no signaling connection for ") +
                         signalingTypeWire(message.type));
    client_->send(message);
}

bool SessionSignaling::trySend(const SignalingMessage& message) {
    try {
        send(message);
        return true;
    } catch (...) {
        return false;
    }
}

void SessionSignaling::disconnectClient() {
    for (const auto& c : std::as_const(connections_)) disconnect(c);
    connections_.clear();
}

SignalingClient* SessionSignaling::take() {
    return std::exchange(client_, nullptr);
}

void SessionSignaling::enqueue(const SignalingMessage& message) {
    queue_.push_back({message, generations_.current()});
    // Not awaited: if a drain is already suspended, this call returns at once and the running loop
    // picks up the new entry.
    drain();
}

QCoro::Task<> SessionSignaling::drain() {
    if (draining_) co_return;
    draining_ = true;
    const SessionScope owner = generations_.ownerScope();
    while (owner.alive() && !queue_.empty()) {
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        // The message arrived before a teardown advanced the generation, so it is dropped without
        // reaching the handler.
        if (next.generation != generations_.current()) continue;
        try {
            QCoro::Task<> handled = handler_(std::move(next.message));
            // Awaiting the handler before the next pop keeps messages handled in arrival order.
            co_await owner.await(std::move(handled));
        } catch (const std::exception& e) {
            qInfo("signaling message handler failed: %s", e.what());
        } catch (...) {
        }
    }
    if (owner.alive()) draining_ = false;
}

}  // namespace quorvel
