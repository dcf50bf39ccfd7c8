// The controller screen's network sheet and Wake-on-LAN dialog as QML in the real root window
// under the test's own Xvfb: a host screen announcing in one namespace appears in the sheet of
// the app in the other, a click connects to it through a real quorvel-signal and remembers it;
// the dialog offers it and wakes it, and says what is wrong with a malformed address; without
// a discovery daemon the sheet says so. Screenshots in both languages go to
// $QUORVEL_TEST_ARTIFACTS.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QDir>
#include <QNetworkInterface>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "app/providers/session/session_fixture.h"
#include "app/services/discovery/lan_network.h"
#include "providers/quorvel_app.h"
#include "services/discovery/mac_address.h"
#include "services/discovery/wake_on_lan_service.h"

Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

using namespace quorvel;
using namespace quorvel::test;

namespace {

constexpr int kDeadline = 20'000;

QString artifactPath(const QString& name) {
    QString dir = qEnvironmentVariable("QUORVEL_TEST_ARTIFACTS");
    if (dir.isEmpty()) dir = QDir::temp().filePath(QStringLiteral("quorvel-artifacts"));
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
}

QQuickItem* findIn(QQuickItem* item, const QString& name) {
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems())
        if (QQuickItem* found = findIn(child, name)) return found;
    return nullptr;
}

QQuickItem* find(QQuickWindow* window, const QString& name) {
    if (auto* item = window->findChild<QQuickItem*>(name)) return item;
    return findIn(window->contentItem(), name);
}

bool shown(QQuickItem* item) {
    if (!item || item->width() <= 0) return false;
    for (QQuickItem* i = item; i; i = i->parentItem())
        if (!i->isVisible() || i->opacity() <= 0) return false;
    return true;
}

QObject* popup(QQuickWindow* window, const char* name) {
    return window->findChild<QObject*>(QLatin1String(name));
}

void waitForFrame(QQuickWindow* window) {
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    window->update();
    swapped.wait(5'000);
}

void click(QQuickWindow* window, QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    waitForFrame(window);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// Lets the sheet's and dialog's open animations finish before a picture is taken.
void settle(QQuickWindow* window) {
    QTest::qWait(400);
    waitForFrame(window);
}

bool opened(QQuickWindow* window, const char* name) {
    QObject* p = popup(window, name);
    return p && p->property("opened").toBool();
}

bool closed(QQuickWindow* window, const char* name) {
    QObject* p = popup(window, name);
    return p && !p->property("visible").toBool();
}

QString snack(QQuickWindow* window) {
    QObject* bar = nullptr;
    for (QObject* o : window->findChildren<QObject*>(QStringLiteral("snackBar")))
        if (o->property("visible").toBool()) bar = o;
    return bar ? bar->property("text").toString() : QString();
}

QByteArray receive(int fd, int timeoutMs) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) != 1) return {};
    QByteArray buffer(2048, '\0');
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    return n < 0 ? QByteArray() : buffer.left(n);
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
    auto sessionOptions = std::make_shared<SessionControllerOptions>();
    sessionOptions->signalingUrl = urlOf(server);
    sessionOptions->makePeer = [](std::optional<QList<QVariantMap>> ice) {
        return std::make_unique<WebRtcPeer>(ice.value_or(QList<QVariantMap>{}),
                                            WebRtcPeer::NetworkScope::loopbackOnly);
    };
    QuorvelApp app({dir.filePath("data"), dir.filePath("docs"), sessionOptions});
    ASSERT_TRUE(app.start());
    QQuickWindow* window = app.window();
    window->resize(1280, 720);
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isExposed(); }, kDeadline));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.container()->themeMode()->loaded(); }, kDeadline));
    wait(app.container()->appLocale()->setLocale(QStringLiteral("en")));
    click(window, find(window, "connectButton"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown(find(window, "findOnNetworkButton")); }, kDeadline));
    settle(window);
    window->grabWindow().save(artifactPath("controller-lan-buttons-en.png"));

    // No discovery daemon: the sheet says so.
    network->stopFarDaemon();
    click(window, find(window, "findOnNetworkButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return opened(window, "lanDiscoverySheet") &&
                   shown(find(window, "lanUnavailableLabel"));
        },
        kDeadline));
    EXPECT_FALSE(shown(find(window, "lanSearchingLabel")));
    settle(window);
    window->grabWindow().save(artifactPath("lan-sheet-unavailable-en.png"));
    QMetaObject::invokeMethod(popup(window, "lanDiscoverySheet"), "close");
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed(window, "lanDiscoverySheet"); }, kDeadline));

    // With the daemon: the host shows up.
    ASSERT_EQ(network->startFarDaemon(), QString());
    click(window, find(window, "findOnNetworkButton"));
    QQuickItem* row = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            row = find(window, "lanHostRow0");
            return opened(window, "lanDiscoverySheet") && shown(row);
        },
        kDeadline));
    EXPECT_FALSE(shown(find(window, "lanUnavailableLabel")));
    for (const QString language : {QStringLiteral("bn"), QStringLiteral("en")}) {
        wait(app.container()->appLocale()->setLocale(language));
        settle(window);
        window->grabWindow().save(artifactPath(QStringLiteral("lan-sheet-%1.png").arg(language)));
    }
    wait(app.container()->themeMode()->setMode(ThemeModeNotifier::Mode::dark));
    settle(window);
    window->grabWindow().save(artifactPath(QStringLiteral("lan-sheet-dark-en.png")));
    wait(app.container()->themeMode()->setMode(ThemeModeNotifier::Mode::light));
    EXPECT_EQ(find(window, "lanHostRow1"), nullptr) << "one host on this network";
    row = find(window, "lanHostRow0");
    click(window, row);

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
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed(window, "lanDiscoverySheet"); }, kDeadline));
    const QList<KnownHost> known = wait(app.container()->database()->allKnownHosts());
    ASSERT_EQ(known.size(), 1);
    EXPECT_EQ(known[0].macAddress, hostMac);
    EXPECT_EQ(known[0].name, *hostName);

    // Back to the form, then wake the remembered host.
    click(window, find(window, "controllerCancelButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown(find(window, "wakeOnLanButton")); }, kDeadline));
    const int receiver = network->farUdpSocket(WakeOnLanService::kPort);
    ASSERT_GE(receiver, 0);

    click(window, find(window, "wakeOnLanButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return opened(window, "wakeOnLanDialog") && shown(find(window, "wakeHostRow0")); },
        kDeadline));
    for (const QString language : {QStringLiteral("bn"), QStringLiteral("en")}) {
        wait(app.container()->appLocale()->setLocale(language));
        settle(window);
        window->grabWindow().save(artifactPath(QStringLiteral("wake-dialog-%1.png").arg(language)));
    }
    wait(app.container()->themeMode()->setMode(ThemeModeNotifier::Mode::dark));
    settle(window);
    window->grabWindow().save(artifactPath(QStringLiteral("wake-dialog-dark-en.png")));
    wait(app.container()->themeMode()->setMode(ThemeModeNotifier::Mode::light));
    // A malformed typed address: the dialog closes and the snack bar says what is wrong.
    QQuickItem* field = find(window, "wakeMacField");
    click(window, field);
    for (const char c : std::string(" AA:BB:CC:DD:EE ")) QTest::keyClick(window, c);
    click(window, find(window, "wakeSendButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return snack(window) ==
                   QStringLiteral("Could not send: Invalid MAC address: AA:BB:CC:DD:EE");
        },
        kDeadline))
        << snack(window).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed(window, "wakeOnLanDialog"); }, kDeadline));
    settle(window);
    window->grabWindow().save(artifactPath("wake-invalid-en.png"));

    // The saved host: its MAC goes out to the far side.
    click(window, find(window, "wakeOnLanButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return opened(window, "wakeOnLanDialog") && shown(find(window, "wakeHostRow0")); },
        kDeadline));
    click(window, find(window, "wakeHostRow0"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return snack(window) == QStringLiteral("Wake packet sent."); }, kDeadline))
        << snack(window).toStdString();
    const MacBytes mac = parseMacAddress(hostMac);
    EXPECT_EQ(receive(receiver, 10'000), WakeOnLanService::magicPacket(mac));
    ::close(receiver);

    // Sharing stops: the announcement goes with it.
    host->send("close");
    EXPECT_TRUE(host->waitFor("withdrawn"));
}
