// Wake-on-LAN for real: the packet leaves from the test's namespace for the broadcast address
// of its network and a receiver bound in the other namespace gets it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <QHostAddress>

#include "app/services/discovery/lan_network.h"
#include "services/discovery/wake_on_lan_service.h"

using namespace quorvel;
using namespace quorvel::test;

TEST(WakeOnLan, MagicPacketReachesTheOtherSideOfTheNetwork) {
    LanNetwork* network = LanNetwork::instance();
    if (!network)
        GTEST_SKIP() << "no local test network (the packet must not go to a real network): "
                     << LanNetwork::unavailableReason().toStdString();

    // The only network here is the veth pair's.
    EXPECT_EQ(WakeOnLanService::broadcastTargets(),
              QList<QHostAddress>{QHostAddress(QLatin1String(LanNetwork::kBroadcast))});

    const int fd = network->farUdpSocket(WakeOnLanService::kPort);
    ASSERT_GE(fd, 0) << "cannot bind port 9 in the far namespace";

    struct Case {
        const char* typed;
        QByteArray mac;
    };
    const Case cases[] = {
        {"AA:BB:CC:DD:EE:FF", QByteArray("\xAA\xBB\xCC\xDD\xEE\xFF", 6)},
        {"00-11-22-33-44-55", QByteArray("\x00\x11\x22\x33\x44\x55", 6)},
        {"de:ad:be:ef:00:01", QByteArray("\xDE\xAD\xBE\xEF\x00\x01", 6)},
        {"De:aD-bE:eF-0:1", QByteArray("\xDE\xAD\xBE\xEF\x00\x01", 6)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WakeOnLanService().wake(QString::fromLatin1(c.typed)), 1) << c.typed;
        const QByteArray packet = receiveDatagram(fd, 10'000);
        ASSERT_EQ(packet.size(), 102) << c.typed;
        EXPECT_EQ(packet, QByteArray(6, '\xFF') + c.mac.repeated(16)) << c.typed;
    }

    // A malformed address sends nothing.
    EXPECT_THROW(WakeOnLanService().wake(QStringLiteral("AA:BB:CC:DD:EE")), MacAddressError);
    EXPECT_THROW(WakeOnLanService().wake(QStringLiteral("AA:BB:CC:DD:EE:GG")), MacAddressError);
    // Exactly one datagram per wake: a marker sent now is the next thing that arrives.
    EXPECT_EQ(WakeOnLanService().wake(QStringLiteral("01:02:03:04:05:06")), 1);
    EXPECT_EQ(receiveDatagram(fd, 10'000).mid(6, 6), QByteArray("\x01\x02\x03\x04\x05\x06", 6));
    ::close(fd);
}
