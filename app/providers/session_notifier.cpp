/*
 * Holds the session's state and hands each change on through stateChanged, but only when the new
 * state differs from the current one. Every transition builds its state either from the current
 * one with copyWith or from scratch, and then goes through publish. Consent and mode changes that
 * only a host may make throw StateError for any other role, while backToWaiting just returns. A
 * session normally runs startAsHost or startAsController, then onPeerJoined, a consent decision
 * and markConnected, followed by mode changes, an error or its end.
 */
#include "providers/session_notifier.h"

#include "models/errors.h"

namespace quorvel {

SessionNotifier::SessionNotifier(QObject* parent) : QObject(parent) {}

void SessionNotifier::publish(SessionState next) {
    // An equal state emits nothing, so listeners never see a repeat of the state they already
    // have.
    if (next == state_) return;
    state_ = std::move(next);
    emit stateChanged(state_);
}

void SessionNotifier::reset() {
    publish(SessionState::initial());
}

void SessionNotifier::startAsHost(const QString& code) {
    publish(SessionState(PeerRole::host, code, SessionStatus::waitingForPeer, std::nullopt, false,
                         std::nullopt));
}

void SessionNotifier::startAsController(const QString& code) {
    publish(SessionState(PeerRole::controller, code, SessionStatus::waitingForPeer, std::nullopt,
                         false, std::nullopt));
}

void SessionNotifier::onPeerJoined() {
    // A second "peer-joined" during a session must not move the state backwards.
    if (state_.status() != SessionStatus::waitingForPeer) return;
    publish(state_.copyWith({.status = SessionStatus::awaitingConsent, .peerConnected = true}));
}

void SessionNotifier::hostGrantsConsent(AccessMode mode) {
    if (state_.role() != PeerRole::host)
        throw StateError(QStringLiteral("only the host may grant consent"));
    publish(state_.copyWith({.status = SessionStatus::connecting, .mode = mode}));
}

void SessionNotifier::hostDeniesConsent() {
    if (state_.role() != PeerRole::host)
        throw StateError(QStringLiteral("only the host may deny consent"));
    // A denial keeps the host's code and returns it to waiting for a new controller.
    backToWaiting();
}

void SessionNotifier::backToWaiting() {
    if (state_.role() != PeerRole::host) return;
    // Only the role and code carry over; mode, peer flag and error start fresh.
    publish(SessionState(PeerRole::host, state_.code(), SessionStatus::waitingForPeer, std::nullopt,
                         false, std::nullopt));
}

void SessionNotifier::onConsentDecision(bool allowed, std::optional<AccessMode> mode) {
    if (allowed) {
        publish(state_.copyWith({.status = SessionStatus::connecting, .mode = mode}));
    } else {
        // A refused controller ends the session with no access mode left in its state.
        publish(state_.copyWith({.status = SessionStatus::ended, .clearMode = true}));
    }
}

void SessionNotifier::markConnected() {
    // No status check: a link that connects again republishes connected.
    publish(state_.copyWith({.status = SessionStatus::connected, .peerConnected = true}));
}

void SessionNotifier::changeMode(AccessMode mode) {
    if (state_.role() != PeerRole::host)
        throw StateError(QStringLiteral("only the host may change the access mode"));
    publish(state_.copyWith({.mode = mode}));
}

void SessionNotifier::onModeChanged(AccessMode mode) {
    // No role check, unlike changeMode: a controller follows the host's mode through this.
    publish(state_.copyWith({.mode = mode}));
}

void SessionNotifier::onError(const QString& message) {
    // The role, code and mode stay; only the status and message change.
    publish(state_.copyWith({.status = SessionStatus::error, .errorMessage = message}));
}

void SessionNotifier::endSession() {
    publish(state_.copyWith({.status = SessionStatus::ended}));
}

}  // namespace quorvel
