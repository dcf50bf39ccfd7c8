// The controller screen's network sheet and Wake-on-LAN dialog as QML in the real root window
// under the test's own Xvfb: a host screen announcing in one namespace appears in the sheet of
// the app in the other, a click connects to it through a real quorvel-signal and remembers it;
// the dialog offers it and wakes it, and says what is wrong with a malformed address; without
// a discovery daemon the sheet says so. Screenshots in both languages go to
// $QUORVEL_TEST_ARTIFACTS.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QDir>
#include <QNetworkInterface>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "app/services/discovery/lan_network.h"
#include "app/support/loopback_session.h"
#include "app/support/qml_window.h"
#include "providers/quorvel_app.h"
#include "services/discovery/mac_address.h"
#include "services/discovery/wake_on_lan_service.h"
#include "support/session_pair.h"

Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

using namespace quorvel;
using namespace quorvel::test;

namespace {

constexpr int kDeadline = 20'000;

// Lets the sheet's and dialog's open animations finish before a picture is taken.
void settle(QQuickWindow* window) {
    waitUntilStill(window);
}

}  // namespace

TEST(LanSheetQml, FindConnectRememberAndWake) {
    LanNetwork* network = LanNetwork::instance();
    if (!network)
        GTEST_SKIP() << "no local test network: " << LanNetwork::unavailableReason().toStdString();

    SignalServer server(noGracePeriod());

    // The host: a real host screen in a process of its own on the near side, sharing allowed
    // on the network.
    QTemporaryDir hostDir;
    auto host = network->startHelper();
    host->send(QStringLiteral("host %1 %2 true")
                   .arg(QString::fromStdString(server.wsUrl()), hostDir.path()));
    const std::optional<QString> hostCode = host->waitFor("hosting");
    ASSERT_TRUE(hostCode) << host->output().toStdString();
    const std::optional<QString> hostName = host->waitFor("announced");
    ASSERT_TRUE(hostName) << host->output().toStdString();
    const QString hostMac =
        QNetworkInterface::interfaceFromName(QLatin1String(LanNetwork::kNearInterface))
            .hardwareAddress()
            .toUpper();

    // The controller: the app window.
    QTemporaryDir dir;
    auto sessionOptions = loopbackSessionOptions(urlOf(server));
    QuorvelApp app({dir.filePath("data"), dir.filePath("docs"), sessionOptions});
    ASSERT_TRUE(app.start());
    QQuickWindow* window = app.window();
    window->resize(1280, 720);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isExposed(); }, kDeadline));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.container()->themeMode()->loaded(); }, kDeadline));
    wait(app.container()->appLocale()->setLocale(QStringLiteral("en")));
    clickItem(window, findItem(window, "connectButton"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown(findItem(window, "findOnNetworkButton")); }, kDeadline));
    settle(window);
    window->grabWindow().save(artifactPath("controller-lan-buttons-en.png"));

    // No discovery daemon: the sheet says so.
    network->stopFarDaemon();
    clickItem(window, findItem(window, "findOnNetworkButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return popupOpened(window, "lanDiscoverySheet") &&
                   shown(findItem(window, "lanUnavailableLabel"));
        },
        kDeadline));
    EXPECT_FALSE(shown(findItem(window, "lanSearchingLabel")));
    settle(window);
    window->grabWindow().save(artifactPath("lan-sheet-unavailable-en.png"));
    QMetaObject::invokeMethod(findPopup(window, "lanDiscoverySheet"), "close");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return popupClosed(window, "lanDiscoverySheet"); }, kDeadline));

    // With the daemon: the host shows up.
    ASSERT_EQ(network->startFarDaemon(), QString());
    clickItem(window, findItem(window, "findOnNetworkButton"));
    QQuickItem* row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            row = findItem(window, "lanHostRow0");
            return popupOpened(window, "lanDiscoverySheet") && shown(row);
        },
        kDeadline));
    EXPECT_FALSE(shown(findItem(window, "lanUnavailableLabel")));
    for (const QString& language : {QStringLiteral("bn"), QStringLiteral("en")}) {
        wait(app.container()->appLocale()->setLocale(language));
        settle(window);
        window->grabWindow().save(artifactPath(QStringLiteral("lan-sheet-%1.png").arg(language)));
    }
    wait(app.container()->themeMode()->setMode(ThemeModeNotifier::Mode::dark));
    settle(window);
    window->grabWindow().save(artifactPath(QStringLiteral("lan-sheet-dark-en.png")));
    wait(app.container()->themeMode()->setMode(ThemeModeNotifier::Mode::light));
    EXPECT_EQ(findItem(window, "lanHostRow1"), nullptr) << "one host on this network";
    row = findItem(window, "lanHostRow0");
    clickItem(window, row);

    // The click connects with the announced code and remembers the host for Wake-on-LAN.
    ASSERT_TRUE(host->waitFor(
        QStringLiteral("status %1").arg(static_cast<int>(SessionStatus::awaitingConsent))))
        << host->output().toStdString();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return app.container()->session()->state().status() == SessionStatus::awaitingConsent;
        },
        kDeadline));
    EXPECT_EQ(app.container()->session()->state().code(), hostCode);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return popupClosed(window, "lanDiscoverySheet"); }, kDeadline));
    const QList<KnownHost> known = wait(app.container()->database()->allKnownHosts());
    ASSERT_EQ(known.size(), 1);
    EXPECT_EQ(known[0].macAddress, hostMac);
    EXPECT_EQ(known[0].name, *hostName);

    // Back to the form, then wake the remembered host.
    clickItem(window, findItem(window, "controllerCancelButton"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown(findItem(window, "wakeOnLanButton")); }, kDeadline));
    const int receiver = network->farUdpSocket(WakeOnLanService::kPort);
    ASSERT_GE(receiver, 0);

    clickItem(window, findItem(window, "wakeOnLanButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return popupOpened(window, "wakeOnLanDialog") &&
                   shown(findItem(window, "wakeHostRow0"));
        },
        kDeadline));
    for (const QString& language : {QStringLiteral("bn"), QStringLiteral("en")}) {
        wait(app.container()->appLocale()->setLocale(language));
        settle(window);
        window->grabWindow().save(artifactPath(QStringLiteral("wake-dialog-%1.png").arg(language)));
    }
    wait(app.container()->themeMode()->setMode(ThemeModeNotifier::Mode::dark));
    settle(window);
    window->grabWindow().save(artifactPath(QStringLiteral("wake-dialog-dark-en.png")));
    wait(app.container()->themeMode()->setMode(ThemeModeNotifier::Mode::light));
    // A malformed typed address: the dialog closes and the snack bar says what is wrong.
    QQuickItem* field = findItem(window, "wakeMacField");
    clickItem(window, field);
    for (const char c : std::string(" AA:BB:CC:DD:EE ")) QTest::keyClick(window, c);
    clickItem(window, findItem(window, "wakeSendButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return visibleSnackText(window) ==
                   QStringLiteral("Could not send: Invalid MAC address: AA:BB:CC:DD:EE");
        },
        kDeadline))
        << visibleSnackText(window).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return popupClosed(window, "wakeOnLanDialog"); }, kDeadline));
    settle(window);
    window->grabWindow().save(artifactPath("wake-invalid-en.png"));

    // The saved host: its MAC goes out to the far side.
    clickItem(window, findItem(window, "wakeOnLanButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return popupOpened(window, "wakeOnLanDialog") &&
                   shown(findItem(window, "wakeHostRow0"));
        },
        kDeadline));
    clickItem(window, findItem(window, "wakeHostRow0"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return visibleSnackText(window) == QStringLiteral("Wake packet sent."); }, kDeadline))
        << visibleSnackText(window).toStdString();
    const MacBytes mac = parseMacAddress(hostMac);
    EXPECT_EQ(receiveDatagram(receiver, 10'000), WakeOnLanService::magicPacket(mac));
    ::close(receiver);

    // Sharing stops: the announcement goes with it.
    host->send("close");
    EXPECT_TRUE(host->waitFor("withdrawn"));
}
