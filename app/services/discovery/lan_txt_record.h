// The announcement's TXT attributes, both ways. What arrives from the network is untrusted:
// only a host whose attributes pass these checks is ever shown or connected to.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

#include "services/discovery/discovered_host.h"

namespace quorvel {

namespace lan {

inline constexpr char kServiceType[] = "_quorvel._tcp";
inline constexpr char kSessionCodeKey[] = "sessionCode";
inline constexpr char kMacKey[] = "mac";
// A DNS label: the longest instance name the network carries, in UTF-8 bytes.
inline constexpr int kMaxInstanceNameBytes = 63;
// Entries looked at per record; a legitimate host sends two.
inline constexpr int kMaxTxtEntries = 32;

// The "key=value" entries a host announces.
QList<QByteArray> buildTxtRecord(const QString& sessionCode, const std::optional<QString>& mac);

// The host an announcement describes, or nothing when it must not be offered: no
// "sessionCode", or one that is not exactly nine ASCII digits, or a name with nothing
// printable. A "mac" that is not six two-digit hexadecimal parts is left out. Keys compare
// without regard to case (as DNS-SD has it); a key given twice with different values counts as
// not given well (no host for "sessionCode", no address for "mac"). Control and
// direction-changing characters in the name become spaces.
std::optional<DiscoveredHost> parseAnnouncement(const QString& instanceName,
                                                const QList<QByteArray>& txt);

// What the host announces as its instance name: the computer's name cut to what a DNS label
// holds (on a character boundary), "Quorvel" when it is empty.
QString instanceNameFor(const QString& hostName);

}  // namespace lan

}  // namespace quorvel
