// The JSON messages exchanged with the signaling server, and through it with the other side.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QVariantMap>
#include <optional>

#include "models/session_state.h"

namespace quorvel {

// The order is fixed; wire names are lower case with hyphens.
enum class SignalingMessageType {
    join,
    peerJoined,
    peerLeft,
    consent,
    offer,
    answer,
    iceCandidate,
    modeChange,
    end,
    deviceId,
    pin,
    iceServers,
    contact,
    resumeToken,
    resumed,
    peerAway,
    peerBack,
    error,
};

QString signalingTypeWire(SignalingMessageType type);
// Throws ArgumentError "unknown signaling message type: <text>".
SignalingMessageType signalingTypeFromWire(const QString& text);

// Texts carried by "pin" messages.
namespace pin_text {
inline constexpr auto required = "REQUIRED";
// Host: the PIN check is over (granted, refused, timed out or cancelled); a controller closes
// an entry dialog still open for it. Older controllers ignore it as they ignore any other
// host text.
inline constexpr auto closed = "CLOSED";
inline constexpr auto trustChallenge = "TRUST?";
inline constexpr auto trustAnswer = "TRUST!";
}  // namespace pin_text

struct SignalingMessage {
    SignalingMessageType type = SignalingMessageType::join;
    QString room;
    std::optional<PeerRole> role;
    std::optional<AccessMode> mode;
    bool allow = false;
    std::optional<QString> sdp;
    std::optional<QJsonValue>
        candidate;                  // kept as received: {"candidate","sdpMid","sdpMLineIndex"}
    std::optional<QString> reason;  // error reason, device id, PIN text or resume token
    std::optional<QList<QVariantMap>> iceServers;
    std::optional<QString> hostKey;
    std::optional<QString> presenceToken;
    std::optional<QVariantMap> card;
    std::optional<QString> resume;

    // Builders; every other field stays absent and allow stays false unless given.
    static SignalingMessage join(const QString& room, PeerRole role,
                                 std::optional<QString> hostKey = std::nullopt,
                                 std::optional<QString> presenceToken = std::nullopt,
                                 std::optional<QString> resume = std::nullopt);
    static SignalingMessage consent(const QString& room, bool allow,
                                    std::optional<AccessMode> mode = std::nullopt);
    static SignalingMessage offer(const QString& room, const QString& sdp);
    static SignalingMessage answer(const QString& room, const QString& sdp);
    static SignalingMessage iceCandidate(const QString& room, const QJsonValue& candidate);
    static SignalingMessage modeChange(const QString& room, AccessMode mode);
    static SignalingMessage end(const QString& room);
    static SignalingMessage deviceId(const QString& room, const QString& deviceId);
    static SignalingMessage contact(const QString& room, const QVariantMap& card);
    static SignalingMessage pin(const QString& room, const QString& text);

    // The wire text: keys in the fixed order type, room, role, mode, allow (only when true),
    // sdp, candidate, reason, iceServers, hostKey, presenceToken, card, resume; absent
    // fields are left out. QJsonObject would sort the keys, so the text is written here.
    QByteArray toJsonText() const;
    // The same content as a QJsonObject (key order is not kept by QJsonObject).
    QJsonObject toJson() const;

    // Throws ArgumentError on every violation (wrong JSON type, unknown type, role or mode).
    static SignalingMessage fromJson(const QJsonObject& object);

    // Log form: "SignalingMessage(" + JSON text + ")".
    QString toString() const;

    bool operator==(const SignalingMessage&) const = default;
};

}  // namespace quorvel
