// The card a controller sends its host after consent ("contact" message), so the host can save
// the controller among its recent devices.
#pragma once

#include <QString>
#include <QVariantMap>

#include <optional>

namespace quorvel {

struct ContactCard {
    QString deviceId;
    QString code;  // nine digits
    QString name;  // trimmed; the code when the card names none
    std::optional<QString> platform;
    std::optional<QString> presenceToken;

    // Nothing unless "deviceId" is text and "code" is nine digits; other keys of the wrong kind
    // count as absent.
    static std::optional<ContactCard> fromCard(const QVariantMap& card);
    bool operator==(const ContactCard&) const = default;
};

}  // namespace quorvel
