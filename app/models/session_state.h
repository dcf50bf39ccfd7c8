// The value types every part of the app uses to talk about a session.
#pragma once

#include <qqmlintegration.h>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <optional>

namespace quorvel {

Q_NAMESPACE

// What the controller may do on the host. The order is the order in which modes are listed.
enum class AccessMode { viewOnly, guide, fullControl };
Q_ENUM_NS(AccessMode)

enum class PeerRole { idle, host, controller };
Q_ENUM_NS(PeerRole)

enum class SessionStatus {
    idle,
    waitingForPeer,
    awaitingConsent,
    connecting,
    connected,
    ended,
    error
};
Q_ENUM_NS(SessionStatus)

// The wire string equals the value's name ("viewOnly").
QString accessModeWire(AccessMode mode);
// Throws ArgumentError "unknown AccessMode wire value: <text>".
AccessMode accessModeFromWire(const QString& text);

// Throws StateError "idle has no wire representation" for idle.
QString peerRoleWire(PeerRole role);
// Accepts "host" and "controller"; throws ArgumentError "unknown PeerRole wire value: <text>".
PeerRole peerRoleFromWire(const QString& text);

QString toString(AccessMode mode);       // "AccessMode.viewOnly"
QString toString(PeerRole role);         // "PeerRole.host"
QString toString(SessionStatus status);  // "SessionStatus.waitingForPeer"

// One immutable snapshot of the session. Every change builds a new value.
class SessionState {
    Q_GADGET
    Q_PROPERTY(quorvel::PeerRole role READ role)
    Q_PROPERTY(QString code READ codeOrEmpty)
    Q_PROPERTY(quorvel::SessionStatus status READ status)
    Q_PROPERTY(bool hasMode READ hasMode)
    Q_PROPERTY(quorvel::AccessMode mode READ modeOrViewOnly)
    Q_PROPERTY(bool peerConnected READ peerConnected)
    Q_PROPERTY(QString errorMessage READ errorMessageOrEmpty)

public:
    SessionState() = default;
    SessionState(PeerRole role, std::optional<QString> code, SessionStatus status,
                 std::optional<AccessMode> mode, bool peerConnected,
                 std::optional<QString> errorMessage);

    static SessionState initial() { return {}; }

    PeerRole role() const { return role_; }
    const std::optional<QString>& code() const { return code_; }
    SessionStatus status() const { return status_; }
    const std::optional<AccessMode>& mode() const { return mode_; }
    bool peerConnected() const { return peerConnected_; }
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    // Optional replacements; role and code never change here (the notifier builds a fresh
    // state for those). clearMode wins over mode.
    struct Changes {
        std::optional<SessionStatus> status;
        std::optional<AccessMode> mode;
        std::optional<bool> peerConnected;
        std::optional<QString> errorMessage;
        bool clearMode = false;
    };
    SessionState copyWith(const Changes& changes) const;

    // Log form; the error message is deliberately not part of it.
    QString toString() const;

    bool operator==(const SessionState& other) const = default;

private:
    QString codeOrEmpty() const { return code_.value_or(QString()); }
    bool hasMode() const { return mode_.has_value(); }
    AccessMode modeOrViewOnly() const { return mode_.value_or(AccessMode::viewOnly); }
    QString errorMessageOrEmpty() const { return errorMessage_.value_or(QString()); }

    PeerRole role_ = PeerRole::idle;
    std::optional<QString> code_;
    SessionStatus status_ = SessionStatus::idle;
    std::optional<AccessMode> mode_;
    bool peerConnected_ = false;
    std::optional<QString> errorMessage_;
};

}  // namespace quorvel

Q_DECLARE_METATYPE(quorvel::SessionState)
