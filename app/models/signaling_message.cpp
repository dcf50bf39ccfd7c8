/*
 * Implements the signaling messages exchanged with the server: factories that fill the fields for
 * each kind, a serializer that writes only the fields present, and a strict reader. Serialising
 * writes keys by hand in a fixed order and escapes each value with Qt's JSON writer; toJson and
 * toString both reuse that text. fromJson throws ArgumentError, from typeError or the wire-name
 * parsers, for a missing required key, a key of the wrong kind or an unknown enum text, so
 * anything received needs that caught. Unknown keys are ignored.
 */
#include "models/signaling_message.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <array>

#include "models/errors.h"

namespace quorvel {

namespace {

// Index i is the wire name of SignalingMessageType value i: both lookups below depend on this
// order matching the enum.
constexpr std::array<const char*, 18> kWireNames = {
    "join",          "peer-joined",  "peer-left", "consent",   "offer",     "answer",
    "ice-candidate", "mode-change",  "end",       "device-id", "pin",       "ice-servers",
    "contact",       "resume-token", "resumed",   "peer-away", "peer-back", "error",
};

// Serialises one JSON value compactly (a wrapping array keeps scalars serialisable).
QByteArray valueText(const QJsonValue& value) {
    // Qt serialises only arrays and objects as documents; the brackets are cut off again, e.g.
    // ["x"] leaves "x" and [true] leaves true.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

// Returned rather than thrown, so callers throw the result; its text reads e.g. signaling message
// key "sdp" must be a string or null.
ArgumentError typeError(const char* key, const char* expected) {
    return ArgumentError(QStringLiteral("signaling message key \"%1\" must be %2")
                             .arg(QLatin1String(key), QLatin1String(expected)));
}

std::optional<QString> optionalString(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    // Missing and null both mean absent; any other kind than a string throws.
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isString()) throw typeError(key, "a string or null");
    return v.toString();
}

}  // namespace

QString signalingTypeWire(SignalingMessageType type) {
    // Indexes the table directly, so the value must be one of the enum's.
    return QLatin1String(kWireNames[static_cast<size_t>(type)]);
}

SignalingMessageType signalingTypeFromWire(const QString& text) {
    // A linear search with a case-sensitive compare, so e.g. "Offer" matches nothing and throws.
    for (size_t i = 0; i < kWireNames.size(); ++i) {
        if (text == QLatin1String(kWireNames[i])) return static_cast<SignalingMessageType>(i);
    }
    throw ArgumentError(QStringLiteral("unknown signaling message type: ") + text);
}

SignalingMessage SignalingMessage::join(const QString& room, PeerRole role,
                                        std::optional<QString> hostKey,
                                        std::optional<QString> presenceToken,
                                        std::optional<QString> resume) {
    SignalingMessage m;
    m.type = SignalingMessageType::join;
    m.room = room;
    m.role = role;
    m.hostKey = std::move(hostKey);
    m.presenceToken = std::move(presenceToken);
    m.resume = std::move(resume);
    return m;
}

SignalingMessage SignalingMessage::consent(const QString& room, bool allow,
                                           std::optional<AccessMode> mode) {
    SignalingMessage m;
    m.type = SignalingMessageType::consent;
    m.room = room;
    m.allow = allow;
    m.mode = mode;
    return m;
}

SignalingMessage SignalingMessage::offer(const QString& room, const QString& sdp) {
    SignalingMessage m;
    m.type = SignalingMessageType::offer;
    m.room = room;
    m.sdp = sdp;
    return m;
}

SignalingMessage SignalingMessage::answer(const QString& room, const QString& sdp) {
    SignalingMessage m;
    m.type = SignalingMessageType::answer;
    m.room = room;
    m.sdp = sdp;
    return m;
}

SignalingMessage SignalingMessage::iceCandidate(const QString& room, const QJsonValue& candidate) {
    SignalingMessage m;
    m.type = SignalingMessageType::iceCandidate;
    m.room = room;
    m.candidate = candidate;
    return m;
}

SignalingMessage SignalingMessage::modeChange(const QString& room, AccessMode mode) {
    SignalingMessage m;
    m.type = SignalingMessageType::modeChange;
    m.room = room;
    m.mode = mode;
    return m;
}

SignalingMessage SignalingMessage::end(const QString& room) {
    SignalingMessage m;
    m.type = SignalingMessageType::end;
    m.room = room;
    return m;
}

SignalingMessage SignalingMessage::deviceId(const QString& room, const QString& deviceId) {
    SignalingMessage m;
    m.type = SignalingMessageType::deviceId;
    m.room = room;
    // The device id travels in the reason field, as the PIN text does in pin.
    m.reason = deviceId;
    return m;
}

SignalingMessage SignalingMessage::contact(const QString& room, const QVariantMap& card) {
    SignalingMessage m;
    m.type = SignalingMessageType::contact;
    m.room = room;
    m.card = card;
    return m;
}

SignalingMessage SignalingMessage::pin(const QString& room, const QString& text) {
    SignalingMessage m;
    m.type = SignalingMessageType::pin;
    m.room = room;
    m.reason = text;
    return m;
}

QByteArray SignalingMessage::toJsonText() const {
    QByteArray out = "{";
    bool first = true;
    // Appends one key and its value, putting a comma before every key but the first.
    auto put = [&](const char* key, const QJsonValue& value) {
        if (!first) out += ',';
        first = false;
        out += '"';
        out += key;
        out += "\":";
        out += valueText(value);
    };
    // type and room are always written, each later key only when set, so an end message is
    // {"type":"end","room":"R"}.
    put("type", signalingTypeWire(type));
    put("room", room);
    // An idle role makes peerRoleWire throw StateError, so a message holding it cannot be
    // serialised.
    if (role) put("role", peerRoleWire(*role));
    if (mode) put("mode", accessModeWire(*mode));
    if (allow) put("allow", true);
    if (sdp) put("sdp", *sdp);
    if (candidate) put("candidate", *candidate);
    if (reason) put("reason", *reason);
    if (iceServers) {
        QJsonArray servers;
        // Each server map is converted to a JSON object, in list order.
        for (const QVariantMap& s : *iceServers) servers.append(QJsonObject::fromVariantMap(s));
        put("iceServers", servers);
    }
    if (hostKey) put("hostKey", *hostKey);
    if (presenceToken) put("presenceToken", *presenceToken);
    if (card) put("card", QJsonObject::fromVariantMap(*card));
    if (resume) put("resume", *resume);
    out += '}';
    return out;
}

QJsonObject SignalingMessage::toJson() const {
    // Parses the text just built, so it holds the same keys toJsonText writes.
    return QJsonDocument::fromJson(toJsonText()).object();
}

SignalingMessage SignalingMessage::fromJson(const QJsonObject& o) {
    SignalingMessage m;

    const QJsonValue type = o.value(QLatin1String("type"));
    // type and room are required strings; a missing key reads as undefined and throws here.
    if (!type.isString()) throw typeError("type", "a string");
    m.type = signalingTypeFromWire(type.toString());

    const QJsonValue room = o.value(QLatin1String("room"));
    if (!room.isString()) throw typeError("room", "a string");
    m.room = room.toString();

    if (auto role = optionalString(o, "role")) m.role = peerRoleFromWire(*role);

    // An empty mode string reads as no mode rather than an error; any other unknown text throws
    // from accessModeFromWire.
    if (auto mode = optionalString(o, "mode"); mode && !mode->isEmpty())
        m.mode = accessModeFromWire(*mode);

    const QJsonValue allow = o.value(QLatin1String("allow"));
    if (allow.isBool()) {
        m.allow = allow.toBool();
    } else if (!allow.isUndefined() && !allow.isNull()) {
        throw typeError("allow", "a boolean or null");
    }

    m.sdp = optionalString(o, "sdp");
    m.reason = optionalString(o, "reason");

    const QJsonValue candidate = o.value(QLatin1String("candidate"));
    // The candidate is kept as whatever JSON value arrives, object or not, for the caller to
    // interpret.
    if (!candidate.isUndefined() && !candidate.isNull()) m.candidate = candidate;

    const QJsonValue servers = o.value(QLatin1String("iceServers"));
    if (servers.isArray()) {
        QList<QVariantMap> list;
        // A single entry that is not an object rejects the whole message.
        for (const QJsonValue& s : servers.toArray()) {
            if (!s.isObject()) throw typeError("iceServers", "an array of objects");
            list.append(s.toObject().toVariantMap());
        }
        m.iceServers = std::move(list);
    } else if (!servers.isUndefined() && !servers.isNull()) {
        throw typeError("iceServers", "an array or null");
    }

    const QJsonValue card = o.value(QLatin1String("card"));
    if (card.isObject()) {
        m.card = card.toObject().toVariantMap();
    } else if (!card.isUndefined() && !card.isNull()) {
        throw typeError("card", "an object or null");
    }
    // hostKey, presenceToken and resume only travel from the app to the server.
    return m;
}

QString SignalingMessage::toString() const {
    // Uses the wire text, so like toJsonText it throws for an idle role.
    return QStringLiteral("SignalingMessage(") + QString::fromUtf8(toJsonText()) +
           QStringLiteral(")");
}

}  // namespace quorvel
