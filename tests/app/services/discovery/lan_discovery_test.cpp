// Announcing and finding hosts through real avahi daemons, one in each of the test's two
// network namespaces: what one side announces is found, resolved and listed on the other with
// its attributes, and disappears when the announcement stops; hand-made announcements with bad
// attributes never reach the list; without a daemon the service says it is unavailable.
#include <gtest/gtest.h>

#include <QMap>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "app/services/discovery/lan_network.h"
#include "app/support/wait.h"
#include "providers/app_container.h"
#include "screens/lan_discovery_sheet_model.h"
#include "services/discovery/host_lan_announcement.h"
#include "services/discovery/lan_discovery_service.h"
#include "services/storage/app_database.h"
#include "support/signal_server.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

constexpr int kDeadline = 20'000;

#define REQUIRE_LAN()                                \
    LanNetwork* lanNetwork = LanNetwork::instance(); \
    if (!lanNetwork)                                 \
    GTEST_SKIP() << "no local test network: " << LanNetwork::unavailableReason().toStdString()

// What a browsing service has listed, by name, as the sheet would keep it.
struct Listing {
    explicit Listing(LanDiscoveryService& service) {
        QObject::connect(&service, &LanDiscoveryService::hostFound, &context,
                         [this](const DiscoveredHost& h) { hosts.insert(h.name, h); });
        QObject::connect(&service, &LanDiscoveryService::hostLost, &context,
                         [this](const QString& name) { hosts.remove(name); });
    }
    QObject context;
    QMap<QString, DiscoveredHost> hosts;
};

// A far-side browser (the test process talks to the far daemon).
std::unique_ptr<LanDiscoveryService> farBrowser() {
    auto service = std::make_unique<LanDiscoveryService>();
    service->discover();
    return service;
}

QString nearMac() {
    return QNetworkInterface::interfaceFromName(QLatin1String(LanNetwork::kNearInterface))
        .hardwareAddress()
        .toUpper();
}

}  // namespace

TEST(LanDiscovery, AnnouncedHostIsFoundOnTheOtherSideAndGoesAway) {
    REQUIRE_LAN();
    auto host = lanNetwork->startHelper();
    host->send("advertise 123456789 AA:BB:CC:DD:EE:FF Front desk");
    ASSERT_EQ(host->waitFor("announced"), QStringLiteral("Front desk"))
        << host->output().toStdString();

    auto browser = farBrowser();
    Listing listing(*browser);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return listing.hosts.contains(QStringLiteral("Front desk")); }, kDeadline));
    EXPECT_EQ(browser->availability(), LanDiscoveryService::Availability::available);
    EXPECT_EQ(listing.hosts.value(QStringLiteral("Front desk")),
              (DiscoveredHost{"Front desk", "123456789", QString("AA:BB:CC:DD:EE:FF")}));

    // A new code under the same name replaces the entry (one row, the later data).
    host->send("advertise 987654321 - Front desk");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return listing.hosts.value(QStringLiteral("Front desk")).sessionCode ==
                   QStringLiteral("987654321");
        },
        kDeadline));
    EXPECT_EQ(listing.hosts.value(QStringLiteral("Front desk")).mac, std::nullopt);
    EXPECT_EQ(listing.hosts.size(), 1);

    host->send("withdraw");
    ASSERT_TRUE(host->waitFor("withdrawn"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return listing.hosts.isEmpty(); }, kDeadline))
        << "still listed after the announcement stopped";

    // Browsing stops with stopDiscovery(): a new announcement is not reported any more.
    browser->stopDiscovery();
    QSignalSpy found(browser.get(), &LanDiscoveryService::hostFound);
    host->send("advertise 123456789 - Back office");
    ASSERT_TRUE(host->waitFor("announced"));
    auto second = farBrowser();
    Listing secondListing(*second);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return secondListing.hosts.contains(QStringLiteral("Back office")); }, kDeadline));
    EXPECT_EQ(found.count(), 0);
}

TEST(LanDiscovery, HostScreenAnnouncesOnlyWhenAllowed) {
    REQUIRE_LAN();
    // Unset, or anything but exactly "true": the daemon is not even asked.
    {
        QTemporaryDir dir;
        AppDatabase database(dir.filePath("data"), dir.filePath("legacy"));
        for (std::optional<QString> value :
             {std::optional<QString>(), std::optional<QString>("false"),
              std::optional<QString>("TRUE"), std::optional<QString>("1")}) {
            if (value) wait(database.setSetting("lan_discovery", *value));
            HostLanAnnouncement announcement(&database);
            wait(announcement.start(QStringLiteral("111222333")));
            EXPECT_EQ(announcement.service().availability(),
                      LanDiscoveryService::Availability::unknown)
                << (value ? value->toStdString() : "unset");
            EXPECT_FALSE(announcement.announced());
        }
        // Sharing stopped while the setting is read (or just after): nothing stays announced.
        wait(database.setSetting("lan_discovery", "true"));
        HostLanAnnouncement announcement(&database);
        auto starting = announcement.start(QStringLiteral("111222333"));
        announcement.stop();
        wait(std::move(starting));
        EXPECT_FALSE(announcement.announced());
        EXPECT_FALSE(announcement.service().advertising());
        database.close();
    }

    // Allowed: a real host screen on the near side announces its code and its main adapter's
    // MAC address, and withdraws them when sharing stops.
    SignalServer server;
    QTemporaryDir hostDir;
    auto browser = farBrowser();
    Listing listing(*browser);
    auto host = lanNetwork->startHelper();
    host->send(QStringLiteral("host %1 %2 true")
                   .arg(QString::fromStdString(server.wsUrl()), hostDir.path()));
    const std::optional<QString> code = host->waitFor("hosting");
    ASSERT_TRUE(code) << host->output().toStdString();
    const std::optional<QString> name = host->waitFor("announced");
    ASSERT_TRUE(name) << host->output().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return listing.hosts.contains(*name); }, kDeadline));
    const DiscoveredHost found = listing.hosts.value(*name);
    EXPECT_EQ(found.sessionCode, *code);
    // The primary adapter there is the veth pair's near end (the default route's).
    ASSERT_FALSE(nearMac().isEmpty());
    EXPECT_EQ(found.mac, nearMac());

    host->send("close");
    ASSERT_TRUE(host->waitFor("withdrawn"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !listing.hosts.contains(*name); }, kDeadline));
}

TEST(LanDiscovery, SheetListsLiveAndRemembersOnlyHostsWithAnAddress) {
    REQUIRE_LAN();
    QTemporaryDir dir;
    AppContainer container(AppContainer::Options{dir.filePath("data"), dir.filePath("legacy"), {}});
    LanDiscoverySheetModel sheet;
    sheet.setApp(&container);
    QSignalSpy chosen(&sheet, &LanDiscoverySheetModel::hostChosen);
    auto names = [&] {
        QStringList out;
        for (const DiscoveredHost& h : sheet.hosts()) out << h.name + u'=' + h.sessionCode;
        return out.join(u',');
    };

    auto first = lanNetwork->startHelper();
    auto second = lanNetwork->startHelper();
    first->send("advertise 111111111 AA:BB:CC:DD:EE:01 Reception");
    ASSERT_TRUE(first->waitFor("announced"));
    sheet.setActive(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return names() == "Reception=111111111"; }, kDeadline))
        << names().toStdString();
    second->send("advertise 222222222 - Laptop");
    ASSERT_TRUE(QTest::qWaitFor([&] { return names() == "Reception=111111111,Laptop=222222222"; },
                                kDeadline))
        << names().toStdString();
    // A later answer under a listed name replaces it and moves it to the end.
    first->send("advertise 333333333 AA:BB:CC:DD:EE:01 Reception");
    ASSERT_TRUE(QTest::qWaitFor([&] { return names() == "Laptop=222222222,Reception=333333333"; },
                                kDeadline))
        << names().toStdString();
    // Gone from the network, gone from the sheet.
    first->send("withdraw");
    ASSERT_TRUE(QTest::qWaitFor([&] { return names() == "Laptop=222222222"; }, kDeadline))
        << names().toStdString();
    first->send("advertise 333333333 AA:BB:CC:DD:EE:01 Reception");
    ASSERT_TRUE(QTest::qWaitFor([&] { return names() == "Laptop=222222222,Reception=333333333"; },
                                kDeadline));

    // Without a MAC address: connected to, not remembered.
    sheet.choose(0);
    EXPECT_FALSE(sheet.active()) << "choosing closes the browse";
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.count() == 1; }, kDeadline));
    EXPECT_EQ(chosen[0][0].toString(), QStringLiteral("222222222"));
    EXPECT_TRUE(wait(container.database()->allKnownHosts()).isEmpty());

    // With one: remembered first, then connected to.
    sheet.setActive(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.rowCount() == 2; }, kDeadline));
    const int row = sheet.hosts()[0].name == "Reception" ? 0 : 1;
    sheet.choose(row);
    ASSERT_TRUE(QTest::qWaitFor([&] { return chosen.count() == 2; }, kDeadline));
    EXPECT_EQ(chosen[1][0].toString(), QStringLiteral("333333333"));
    const QList<KnownHost> known = wait(container.database()->allKnownHosts());
    ASSERT_EQ(known.size(), 1);
    EXPECT_EQ(known[0].macAddress, QStringLiteral("AA:BB:CC:DD:EE:01"));
    EXPECT_EQ(known[0].name, QStringLiteral("Reception"));
}

TEST(LanDiscovery, HandMadeAnnouncementsWithBadAttributesAreDropped) {
    REQUIRE_LAN();
    auto browser = farBrowser();
    Listing listing(*browser);
    QStringList ignored;
    QObject::connect(browser.get(), &LanDiscoveryService::announcementIgnored, &listing.context,
                     [&](const QString& name) { ignored << name; });

    struct Published {
        QString name;
        QStringList txt;
    };
    const QString longMac = QStringLiteral("mac=") + QString(200, u'A');
    const QList<Published> bad = {
        {"No code", {"mac=AA:BB:CC:DD:EE:01"}},
        {"Short code", {"sessionCode=12345678"}},
        {"Long code", {"sessionCode=1234567890"}},
        {"Letter code", {"sessionCode=12345678x"}},
        {"Two codes", {"sessionCode=111111111", "sessionCode=222222222"}},
        {"Nothing", {}},
    };
    const QList<Published> good = {
        {"Bad mac", {"sessionCode=333333333", "mac=AA:BB:CC:DD:EE:GG"}},
        {"Huge mac", {"sessionCode=444444444", longMac}},
        {"Good one", {"sessionCode=555555555", "mac=aa-bb-cc-dd-ee-0f"}},
    };
    std::vector<std::unique_ptr<QProcess>> publishers;
    for (const Published& p : bad + good) {
        publishers.push_back(
            lanNetwork->startIn(LanNetwork::Side::near, QStringLiteral("avahi-publish"),
                                QStringList{"-s", p.name, "_quorvel._tcp", "0"} + p.txt));
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const Published& p : good)
                if (!listing.hosts.contains(p.name)) return false;
            for (const Published& p : bad)
                if (!ignored.contains(p.name)) return false;
            return true;
        },
        kDeadline))
        << "listed: " << QStringList(listing.hosts.keys()).join(", ").toStdString()
        << "; ignored: " << ignored.join(", ").toStdString();
    // Hosts of an earlier case may still be listed until their records expire: only this case's
    // bad announcements must be absent.
    for (const Published& p : bad) {
        EXPECT_FALSE(listing.hosts.contains(p.name)) << p.name.toStdString();
    }
    EXPECT_EQ(listing.hosts.value("Bad mac"), (DiscoveredHost{"Bad mac", "333333333", {}}));
    EXPECT_EQ(listing.hosts.value("Huge mac"), (DiscoveredHost{"Huge mac", "444444444", {}}));
    EXPECT_EQ(listing.hosts.value("Good one"),
              (DiscoveredHost{"Good one", "555555555", QString("AA:BB:CC:DD:EE:0F")}));

    for (auto& p : publishers) {
        p->terminate();
        p->waitForFinished(5'000);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return listing.hosts.isEmpty(); }, kDeadline));
}

TEST(LanDiscovery, WithoutADaemonTheServiceIsUnavailable) {
    // Without the test network the process points at a bus that does not exist (lan_main).
    LanNetwork* lanNetwork = LanNetwork::instance();
    std::unique_ptr<LanDiscoveryService> browsing;
    if (lanNetwork) {
        // The daemon goes away under a running browse.
        browsing = farBrowser();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return browsing->availability() == LanDiscoveryService::Availability::available;
            },
            kDeadline));
        lanNetwork->stopFarDaemon();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return browsing->availability() == LanDiscoveryService::Availability::unavailable;
            },
            kDeadline));
    }
    LanDiscoveryService service;
    QSignalSpy failed(&service, &LanDiscoveryService::advertisingFailed);
    service.discover();
    EXPECT_EQ(service.availability(), LanDiscoveryService::Availability::unavailable);
    service.advertise(QStringLiteral("pc"), std::nullopt, QStringLiteral("123456789"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failed.count() == 1; }, kDeadline));
    EXPECT_FALSE(service.advertising());
    service.stopAdvertising();
    service.stopDiscovery();
    if (lanNetwork) {
        EXPECT_EQ(lanNetwork->startFarDaemon(), QString());
    }
}
