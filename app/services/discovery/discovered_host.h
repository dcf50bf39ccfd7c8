// What browsing the local network yields for one announced host.
#pragma once

#include <QMetaType>
#include <QString>
#include <optional>

namespace quorvel {

// Immutable; every field has passed the checks of lan_txt_record.h.
struct DiscoveredHost {
    QString name;                // the service instance name, printable
    QString sessionCode;         // exactly nine ASCII digits
    std::optional<QString> mac;  // "AA:BB:CC:DD:EE:FF" form, when announced and well-formed

    bool operator==(const DiscoveredHost&) const = default;
};

}  // namespace quorvel

Q_DECLARE_METATYPE(quorvel::DiscoveredHost)
