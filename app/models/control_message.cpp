/*
 * Decides what one text message on the control channel means for this device, returning
 * std::monostate when there is nothing to do.
 */
#include "models/control_message.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "models/errors.h"
#include "models/json_numbers.h"

namespace quorvel {

ControlMessage readControlMessage(const QString& text, PeerRole role) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
    const QJsonObject object = doc.object();

    const QJsonValue bye = object.value(QLatin1String("bye"));
    // Only the number 1 ends the session; "bye": true or "bye": "1" are not read as bye.
    if (bye.isDouble() && bye.toDouble() == 1) return ControlBye{};
    // Past this point a host gets nothing back, whatever the message holds.
    if (role != PeerRole::controller) return {};

    const QJsonValue trust = object.value(QLatin1String("trust"));
    if (trust.isString()) {
        const QString secret = trust.toString();
        // Secret length counts UTF-16 code units and must lie in 32..128.
        if (secret.size() < ControlTrustGrant::kMinSecret ||
            secret.size() > ControlTrustGrant::kMaxSecret)
            return {};
        const QJsonValue from = object.value(QLatin1String("from"));
        // A non-text "from" is dropped, not refused.
        return ControlTrustGrant{secret,
                                 from.isString() ? std::optional(from.toString()) : std::nullopt};
    }
    const QJsonValue desk = object.value(QLatin1String("desk"));
    if (desk.isDouble()) {
        // A number that exactInt rejects ends the reading here, without trying "mode".
        if (const std::optional<int> code = exactInt(desk)) return ControlDesk{*code};
        return {};
    }
    const QJsonValue mode = object.value(QLatin1String("mode"));
    if (mode.isString()) {
        // An ArgumentError from accessModeFromWire is caught below, so a bad mode word falls
        // through to monostate.
        try {
            return ControlMode{accessModeFromWire(mode.toString())};
        } catch (const ArgumentError&) {
            // An unknown mode text changes nothing.
        }
    }
    return {};
}

}  // namespace quorvel
