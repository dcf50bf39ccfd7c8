/*
 * Implements the wire strings and log strings of the session enums, and SessionState's
 * copy-on-change. The wire parsers compare exact, case-sensitive text and throw on anything else,
 * so text from the network needs its ArgumentError caught. A SessionState changes only by copyWith
 * building a new value from the old one.
 */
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
    // Reached only for a value outside the enum, such as one cast from a bad integer.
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
    // idle falls through to this throw; every other role returns above.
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
    // Indexed by the enum's value, so the names must stay in SessionStatus order.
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
    // Only the fields present in Changes replace the old ones; role and code are copied unchanged.
    if (c.status) next.status_ = *c.status;
    if (c.mode) next.mode_ = c.mode;
    // Must stay after the mode assignment: that order is what lets clearMode win.
    if (c.clearMode) next.mode_.reset();
    if (c.peerConnected) next.peerConnected_ = *c.peerConnected;
    // An error message can be set or replaced here but never removed, since an empty optional
    // means no change.
    if (c.errorMessage) next.errorMessage_ = c.errorMessage;
    return next;
}

QString SessionState::toString() const {
    // Absent code and mode print as null, e.g. SessionState(role: PeerRole.host, code: null,
    // status: SessionStatus.idle, mode: null, peerConnected: false).
    const QString codeText = code_ ? *code_ : QStringLiteral("null");
    const QString modeText = mode_ ? quorvel::toString(*mode_) : QStringLiteral("null");
    return QStringLiteral(
               "SessionState(role: %1, code: %2, status: %3, mode: %4, peerConnected: %5)")
        .arg(quorvel::toString(role_), codeText, quorvel::toString(status_), modeText,
             peerConnected_ ? QStringLiteral("true") : QStringLiteral("false"));
}

}  // namespace quorvel
