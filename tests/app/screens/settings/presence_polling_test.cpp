// The home screen's saved devices against a real quorvel-signal: presence as a table (online,
// offline, no token, server unreachable), polling only while the list is on screen, a host
// going away shows up at the next poll, and removing a device.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include "screens/recent_devices_model.h"
#include "services/presence_poller.h"
#include "support/session_pair.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Every wait involving the real server, or the presence queries made to it, allows up to 20
// seconds.
constexpr int kDeadline = 20'000;
using Presence = RecentDevicesModel::Presence;

// A port nothing listens on.
quint16 closedPort() {
    // Listens on a port the system picks on localhost, reads it and closes the listener. The port
    // was free a moment ago, so connecting to it is expected to fail.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

// A viewer's app: its own data folder, talking to the given server.
std::unique_ptr<AppContainer> viewerApp(const QTemporaryDir& dir, const QUrl& server) {
    // The viewer's app stores its data and legacy folders inside the given temporary folder and
    // uses the given signalling URL.
    auto options = std::make_shared<SessionControllerOptions>();
    options->signalingUrl = server;
    return std::make_unique<AppContainer>(
        AppContainer::Options{dir.filePath("data"), dir.filePath("legacy"), options});
}

// Finds the device's row by DeviceIdRole and returns its presence. A device with no row adds a
// test failure and returns Checking.
Presence presenceAt(const RecentDevicesModel& model, const QString& deviceId) {
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex i = model.index(row);
        if (model.data(i, RecentDevicesModel::DeviceIdRole).toString() == deviceId)
            return static_cast<Presence>(model.data(i, RecentDevicesModel::PresenceRole).toInt());
    }
    ADD_FAILURE() << "no row for " << deviceId.toStdString();
    return Presence::Checking;
}

}  // namespace

TEST(SavedDevices, PresenceAsATable) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    // The host opens a session and fetches its presence token, then waits until it is connected to
    // signalling so the server can report it as online.
    const QString hostCode = wait(host.controller->hostSession());
    const QString hostToken = wait(host.container->deviceIdentity()->presenceToken());
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.controller->signalingUp(); }, kDeadline));

    struct Device {
        const char* id;
        QString code;
        std::optional<QString> token;
        std::optional<QString> platform;
    };
    // Only "online" uses the real host's code and token. "offline" has a made-up code and a
    // 43-character token that no running host uses, and "no-token" has neither a token nor a
    // platform.
    const std::vector<Device> devices = {
        {"online", hostCode, hostToken, QStringLiteral("windows")},
        {"offline", QStringLiteral("987654321"), QString(43, QLatin1Char('x')),
         QStringLiteral("android")},
        {"no-token", QStringLiteral("555444333"), std::nullopt, std::nullopt},
    };
    struct Case {
        const char* name;
        QUrl server;
        std::map<std::string, Presence> expected;
    };
    const QUrl unreachable(QStringLiteral("ws://127.0.0.1:%1/ws").arg(closedPort()));
    // With the server up, only the real host is online and a device with no token counts as
    // offline. With the server unreachable, every device stays Checking.
    const Case cases[] = {
        {"server up",
         urlOf(server),
         {{"online", Presence::Online},
          {"offline", Presence::Offline},
          {"no-token", Presence::Offline}}},
        {"server unreachable",
         unreachable,
         {{"online", Presence::Checking},
          {"offline", Presence::Checking},
          {"no-token", Presence::Checking}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh data folder, so the devices saved in one case do not reach the
        // next.
        QTemporaryDir dir;
        auto app = viewerApp(dir, c.server);
        for (const Device& d : devices)
            wait(app->database()->saveRecentDevice(d.code, d.id, QStringLiteral("Device ") + d.id,
                                                   d.platform, d.token));
        RecentDevicesModel model;
        model.setApp(app.get());
        model.setActive(true);
        model.componentComplete();
        // The rows load from the database after the model starts, so their number is polled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 3; }, kDeadline));
        // Newest connection first, numbered from 1.
        EXPECT_EQ(model.data(model.index(0), RecentDevicesModel::NumberRole).toInt(), 1);
        EXPECT_EQ(model.data(model.index(2), RecentDevicesModel::NumberRole).toInt(), 3);
        PresencePoller* poller = model.poller();
        ASSERT_TRUE(QTest::qWaitFor([&] { return poller->queriesStarted() >= 1; }, kDeadline));
        // Whether a case expects an answer is read from its first entry, since every entry in a
        // case is either Checking or all are not.
        const bool answered = c.expected.begin()->second != Presence::Checking;
        if (answered) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return poller->online().has_value(); }, kDeadline));
        } else {
            // The failed query leaves no answer: wait until it has failed, then look.
            ASSERT_TRUE(QTest::qWaitFor([&] { return poller->queriesFinished() >= 1; }, kDeadline));
            EXPECT_FALSE(poller->online().has_value());
        }
        for (const auto& [id, presence] : c.expected)
            EXPECT_EQ(presenceAt(model, QString::fromStdString(id)), presence) << id;
        // The nine-digit code is shown as eleven characters, so the displayed code text carries
        // two characters besides the digits.
        EXPECT_EQ(model.data(model.index(0), RecentDevicesModel::CodeTextRole).toString().size(),
                  11);
    }
}

TEST(SavedDevices, PollsOnlyWhileShownAndFollowsTheHost) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    const QString hostCode = wait(host.controller->hostSession());
    const QString hostToken = wait(host.container->deviceIdentity()->presenceToken());
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.controller->signalingUp(); }, kDeadline));

    QTemporaryDir dir;
    auto app = viewerApp(dir, urlOf(server));
    RecentDevicesModel model;
    model.setApp(app.get());
    model.componentComplete();
    PresencePoller* poller = model.poller();
    // Before any change, the poller uses PresencePoller::kIntervalMs. The period is then cut to
    // 200 ms so the later steps see several polls quickly.
    EXPECT_EQ(poller->interval(), PresencePoller::kIntervalMs);
    poller->setInterval(200);
    model.setActive(true);

    // No devices: no query at all.
    QTest::qWait(600);
    // 600 ms is three periods of 200 ms, and an empty list made no query in that time and is not
    // polling.
    EXPECT_EQ(poller->queriesStarted(), 0);
    EXPECT_FALSE(poller->polling());

    // Saving a device is enough for the shown list to gain the row and for polling to start, with
    // no extra call on the model.
    wait(app->database()->saveRecentDevice(hostCode, "h", "Host", std::nullopt, hostToken));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return model.rowCount() == 1 && presenceAt(model, "h") == Presence::Online; },
        kDeadline));
    // Repeats while shown.
    const int shown = poller->queriesStarted();
    // Three more queries at the 200-ms period show the polling repeats.
    ASSERT_TRUE(QTest::qWaitFor([&] { return poller->queriesStarted() >= shown + 3; }, kDeadline));

    // Hidden (another page on top, or the window minimised): no query.
    model.setActive(false);
    // Hiding the list stops polling at once. The next 1000 ms, five periods, must start no query.
    EXPECT_FALSE(poller->polling());
    const int hidden = poller->queriesStarted();
    QTest::qWait(1000);
    EXPECT_EQ(poller->queriesStarted(), hidden);

    // Back on screen: asks at once, then on the period; the host that stopped is offline.
    wait(host.controller->leave());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !host.controller->signalingUp(); }, kDeadline));
    model.setActive(true);
    // The query starts during setActive(true) itself, so the count is exactly one higher when that
    // call returns.
    EXPECT_EQ(poller->queriesStarted(), hidden + 1);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return presenceAt(model, "h") == Presence::Offline; }, kDeadline));

    // Removed: the row and its activity go; an empty list stops polling.
    const qint64 log = wait(app->database()->startActivityLog("controller"));
    wait(app->database()->updateActivityLogPeerDevice(log, "h"));
    model.remove("h");
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.rowCount() == 0; }, kDeadline));
    EXPECT_TRUE(wait(app->database()->activityForDevice("h")).isEmpty());
    // Removing the last row leaves the list empty, and polling stops.
    EXPECT_FALSE(poller->polling());
}
