// Wakes a sleeping device on the local network with a magic packet for its MAC address.
// Fire-and-forget: success means the datagram left this machine, nothing more.
//
// Threads: the UI thread (the sends are short and never block on the network).
#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <stdexcept>

#include "services/discovery/mac_address.h"

namespace quorvel {

// Nothing could be sent; the message is the system's description.
class WakeOnLanError : public std::runtime_error {
public:
    explicit WakeOnLanError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

class WakeOnLanService {
public:
    static constexpr quint16 kPort = 9;
    static constexpr int kPacketSize = 102;

    // Six 0xFF bytes, then the address sixteen times.
    static QByteArray magicPacket(const MacBytes& mac);

    // Where a packet goes: the broadcast address of every IPv4 network this machine is on
    // (up, not loopback, broadcast-capable), since a sleeping device can be reached only
    // inside its own network and nothing tells which one holds it. The limited broadcast
    // address when there is none.
    static QList<QHostAddress> broadcastTargets();

    // Parses the address (throws MacAddressError), then sends the packet once to every target
    // on port 9 from a socket bound to the any-address with broadcasting on. Throws
    // WakeOnLanError when no send succeeded. Returns how many targets took it.
    int wake(const QString& mac) const;
};

}  // namespace quorvel
