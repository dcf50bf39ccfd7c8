/*
 * Sends a Wake-on-LAN magic packet over UDP. wake parses the address, builds the packet with
 * magicPacket, then writes it from one socket to each address that broadcastTargets collects,
 * counting only the sends that went out whole.
 */
#include "services/discovery/wake_on_lan_service.h"

#include <QNetworkInterface>
#include <QUdpSocket>

namespace quorvel {

QByteArray WakeOnLanService::magicPacket(const MacBytes& mac) {
    QByteArray packet(6, '\xFF');
    packet.reserve(kPacketSize);
    const QByteArray address(reinterpret_cast<const char*>(mac.data()),
                             static_cast<qsizetype>(mac.size()));
    // 6 + 16 × 6 = 102 bytes, matching kPacketSize.
    for (int i = 0; i < 16; ++i) packet += address;
    return packet;
}

QList<QHostAddress> WakeOnLanService::broadcastTargets() {
    QList<QHostAddress> targets;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            !(flags & QNetworkInterface::CanBroadcast) || (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress broadcast = entry.broadcast();
            if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol || broadcast.isNull())
                continue;
            // Two interfaces on the same network give the same broadcast address, which is kept
            // once.
            if (!targets.contains(broadcast)) targets << broadcast;
        }
    }
    if (targets.isEmpty()) targets << QHostAddress(QHostAddress::Broadcast);
    return targets;
}

int WakeOnLanService::wake(const QString& mac) const {
    const QByteArray packet = magicPacket(parseMacAddress(mac));
    QUdpSocket socket;
    // Qt turns broadcasting on for every UDP socket it opens.
    if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), 0))
        throw WakeOnLanError(socket.errorString());
    int sent = 0;
    QString lastError;
    for (const QHostAddress& target : broadcastTargets()) {
        // A short or failed write counts as a failure; only the error of the last failure is kept
        // for the exception.
        if (socket.writeDatagram(packet, target, kPort) == packet.size())
            ++sent;
        else
            lastError = socket.errorString();
    }
    socket.close();
    if (sent == 0) throw WakeOnLanError(lastError);
    return sent;
}

}  // namespace quorvel
