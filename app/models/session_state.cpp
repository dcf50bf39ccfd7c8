#include "models/session_state.h"

#include "models/errors.h"

namespace quorvel {

QString accessModeWire(AccessMode mode) {
    switch (mode) {
        case AccessMode::viewOnly:
            return QStringLiteral("viewOnly");
        case AccessMode::guide:
            return QStringLiteral("guide");
        case AccessMode::fullControl:
            return QStringLiteral("fullControl");
    }
    Q_UNREACHABLE();
    return {};
}

AccessMode accessModeFromWire(const QString& text) {
    if (text == QLatin1String("viewOnly")) return AccessMode::viewOnly;
    if (text == QLatin1String("guide")) return AccessMode::guide;
    if (text == QLatin1String("fullControl")) return AccessMode::fullControl;
    throw ArgumentError(QStringLiteral("unknown AccessMode wire value: ") + text);
}

QString peerRoleWire(PeerRole role) {
    switch (role) {
        case PeerRole::host:
            return QStringLiteral("host");
        case PeerRole::controller:
            return QStringLiteral("controller");
        case PeerRole::idle:
            break;
    }
    throw StateError(QStringLiteral("idle has no wire representation"));
}

PeerRole peerRoleFromWire(const QString& text) {
    if (text == QLatin1String("host")) return PeerRole::host;
    if (text == QLatin1String("controller")) return PeerRole::controller;
    throw ArgumentError(QStringLiteral("unknown PeerRole wire value: ") + text);
}

QString toString(AccessMode mode) {
    return QStringLiteral("AccessMode.") + accessModeWire(mode);
}

QString toString(PeerRole role) {
    switch (role) {
        case PeerRole::idle:
            return QStringLiteral("PeerRole.idle");
        case PeerRole::host:
            return QStringLiteral("PeerRole.host");
        case PeerRole::controller:
            return QStringLiteral("PeerRole.controller");
    }
    Q_UNREACHABLE();
    return {};
}

QString toString(SessionStatus status) {
    static const char* const names[] = {
        "idle", "waitingForPeer", "awaitingConsent", "connecting", "connected", "ended", "error"};
    return QStringLiteral("SessionStatus.") + QLatin1String(names[static_cast<int>(status)]);
}

SessionState::SessionState(PeerRole role, std::optional<QString> code, SessionStatus status,
                           std::optional<AccessMode> mode, bool peerConnected,
                           std::optional<QString> errorMessage)
    : role_(role),
      code_(std::move(code)),
      status_(status),
      mode_(mode),
      peerConnected_(peerConnected),
      errorMessage_(std::move(errorMessage)) {}

SessionState SessionState::copyWith(const Changes& c) const {
    SessionState next = *this;
    if (c.status) next.status_ = *c.status;
    if (c.mode) next.mode_ = c.mode;
    if (c.clearMode) next.mode_.reset();
    if (c.peerConnected) next.peerConnected_ = *c.peerConnected;
    if (c.errorMessage) next.errorMessage_ = c.errorMessage;
    return next;
}

QString SessionState::toString() const {
    const QString codeText = code_ ? *code_ : QStringLiteral("null");
    const QString modeText = mode_ ? quorvel::toString(*mode_) : QStringLiteral("null");
    return QStringLiteral(
               "SessionState(role: %1, code: %2, status: %3, mode: %4, peerConnected: %5)")
        .arg(quorvel::toString(role_), codeText, quorvel::toString(status_), modeText,
             peerConnected_ ? QStringLiteral("true") : QStringLiteral("false"));
}

SessionNotifier::SessionNotifier(QObject* parent) : QObject(parent) {}

void SessionNotifier::publish(SessionState next) {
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
    backToWaiting();
}

void SessionNotifier::backToWaiting() {
    if (state_.role() != PeerRole::host) return;
    publish(SessionState(PeerRole::host, state_.code(), SessionStatus::waitingForPeer, std::nullopt,
                         false, std::nullopt));
}

void SessionNotifier::onConsentDecision(bool allowed, std::optional<AccessMode> mode) {
    if (allowed) {
        publish(state_.copyWith({.status = SessionStatus::connecting, .mode = mode}));
    } else {
        publish(state_.copyWith({.status = SessionStatus::ended, .clearMode = true}));
    }
}

void SessionNotifier::markConnected() {
    publish(state_.copyWith({.status = SessionStatus::connected, .peerConnected = true}));
}

void SessionNotifier::changeMode(AccessMode mode) {
    if (state_.role() != PeerRole::host)
        throw StateError(QStringLiteral("only the host may change the access mode"));
    publish(state_.copyWith({.mode = mode}));
}

void SessionNotifier::onModeChanged(AccessMode mode) {
    publish(state_.copyWith({.mode = mode}));
}

void SessionNotifier::onError(const QString& message) {
    publish(state_.copyWith({.status = SessionStatus::error, .errorMessage = message}));
}

void SessionNotifier::endSession() {
    publish(state_.copyWith({.status = SessionStatus::ended}));
}

}  // namespace quorvel
