// Host and controller flows end to end: consent in every mode, denial, a controller that leaves
// before the answer, ending from either side, and the server's approval time-out.
#include <QSignalSpy>

#include <sqlite3.h>

#include "services/signaling_client.h"
#include "support/session_pair.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

class SessionCore : public ::testing::TestWithParam<AccessMode> {};

TEST_P(SessionCore, GrantConnectsBothSidesInTheMode) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    requestConnection(host, controller);
    // Each side knows the other's device id from its "device-id" message.
    EXPECT_EQ(*host.controller->peerDeviceId(), controller.deviceId());
    EXPECT_EQ(*controller.controller->peerDeviceId(), host.deviceId());

    grantAndConnect(host, controller, GetParam());
    EXPECT_EQ(host.mode(), GetParam());
    EXPECT_EQ(controller.mode(), GetParam());
    EXPECT_TRUE(host.controller->linkEstablished());
    EXPECT_TRUE(controller.controller->linkEstablished());
    EXPECT_TRUE(host.controller->hasPeer());

    // Both sides saved the other's contact card.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            auto hostSaw = wait(host.container->database()->recentDevices());
            auto controllerSaw = wait(controller.container->database()->recentDevices());
            return hostSaw.size() == 1 && controllerSaw.size() == 1;
        },
        5'000));
    auto saved = wait(controller.container->database()->recentDevices());
    ASSERT_EQ(saved.size(), 1);
    EXPECT_EQ(saved[0].code, host.code());
    // The card names the platform the other side really runs on.
#if defined(Q_OS_LINUX)
    EXPECT_EQ(saved[0].platform, QStringLiteral("linux"));
#endif
}

INSTANTIATE_TEST_SUITE_P(EveryMode, SessionCore,
                         ::testing::Values(AccessMode::viewOnly, AccessMode::guide,
                                           AccessMode::fullControl));

TEST(SessionFlow, DenyEndsControllerAndHostWaitsWithSameCode) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    const QString code = requestConnection(host, controller);

    wait(host.controller->hostDenyConsent());
    EXPECT_EQ(host.status(), SessionStatus::waitingForPeer);
    EXPECT_EQ(host.code(), code);
    EXPECT_FALSE(host.controller->peerDeviceId());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return controller.status() == SessionStatus::ended; }, 10'000));
    EXPECT_FALSE(controller.mode());
    EXPECT_FALSE(controller.controller->signalingUp());
    EXPECT_FALSE(controller.controller->hasPeer());
    // The host's signaling connection stays.
    EXPECT_TRUE(host.controller->signalingUp());
}

TEST(SessionFlow, ControllerLeavingBeforeTheAnswerReturnsHostToWaiting) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    const QString code = requestConnection(host, controller);

    wait(controller.controller->leave());
    EXPECT_FALSE(controller.controller->signalingUp());
    EXPECT_EQ(controller.status(), SessionStatus::awaitingConsent);  // leave() keeps the state
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return host.status() == SessionStatus::waitingForPeer && host.controller->signalingUp();
        },
        10'000));
    EXPECT_EQ(host.code(), code);
    EXPECT_FALSE(host.controller->peerDeviceId());
    // The host is reachable on the same code.
    Side next(urlOf(server));
    wait(next.controller->joinSession(code));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return host.status() == SessionStatus::awaitingConsent; }, 10'000));
}

TEST(SessionFlow, ControllerEndingLeavesHostWaitingAgainWithSameCode) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    const QString code = requestConnection(host, controller);
    grantAndConnect(host, controller, AccessMode::guide);

    QList<SessionStatus> hostStatuses;
    QObject::connect(host.notifier, &SessionNotifier::stateChanged,
                     [&](const SessionState& s) { hostStatuses << s.status(); });
    wait(controller.controller->endSession());
    EXPECT_EQ(controller.status(), SessionStatus::ended);
    EXPECT_FALSE(controller.controller->hasPeer());

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return host.status() == SessionStatus::waitingForPeer && host.controller->signalingUp();
        },
        10'000))
        << host.describe();
    EXPECT_TRUE(hostStatuses.contains(SessionStatus::ended));
    EXPECT_EQ(host.code(), code);
    EXPECT_TRUE(host.controller->autoRehost());
    EXPECT_FALSE(host.controller->hasPeer());

    // And the next controller is let in on the same code.
    Side next(urlOf(server));
    wait(next.controller->joinSession(code));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return host.status() == SessionStatus::awaitingConsent; }, 10'000));
}

TEST(SessionFlow, HostEndingItselfDoesNotHostAgain) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    requestConnection(host, controller);
    grantAndConnect(host, controller, AccessMode::viewOnly);

    wait(host.controller->endSession());
    EXPECT_EQ(host.status(), SessionStatus::ended);
    EXPECT_FALSE(host.controller->autoRehost());
    EXPECT_FALSE(host.controller->signalingUp());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return controller.status() == SessionStatus::ended; }, 10'000));
    EXPECT_FALSE(controller.controller->hasPeer());
    // The controller, which does not host, stays ended too; the host has not come back.
    QTest::qWait(500);
    EXPECT_EQ(host.status(), SessionStatus::ended);
    EXPECT_FALSE(host.controller->signalingUp());
}

TEST(SessionFlow, ApprovalTimeoutEndsControllerWithErrorAndHostKeepsWaiting) {
    SignalServer server({.extraArgs = {"--approval-timeout", "1"}});
    Side host(urlOf(server));
    Side controller(urlOf(server));
    const QString code = requestConnection(host, controller);

    ASSERT_TRUE(
        QTest::qWaitFor([&] { return controller.status() == SessionStatus::error; }, 10'000));
    EXPECT_EQ(controller.notifier->state().errorMessage(), QStringLiteral("approval-timeout"));
    EXPECT_FALSE(controller.controller->signalingUp());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return host.status() == SessionStatus::waitingForPeer; }, 10'000));
    EXPECT_EQ(host.code(), code);
}

// A "consent" counts only while the controller waits for the host's answer. Here whoever took
// the host's place at the server (with its resume token) sends a second, allowing one in the
// running session: the controller keeps its session, peer and mode.
TEST(SessionFlow, ConsentOutsideTheRequestChangesNothing) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    const QString code = requestConnection(host, controller);
    grantAndConnect(host, controller, AccessMode::viewOnly);
    WebRtcPeer* peer = controller.controller->peer();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(host.controller->resumeToken().has_value());

    SignalingClient intruder(urlOf(server));
    QList<SignalingMessage> received;
    QObject::connect(&intruder, &SignalingClient::message, &intruder,
                     [&](const SignalingMessage& m) { received << m; });
    const QString hostKey = wait(host.container->deviceIdentity()->hostKey());
    wait(intruder.connectAndJoin(hostKey, std::nullopt, PeerRole::host, code,
                                 *host.controller->resumeToken()));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const SignalingMessage& m : received)
                if (m.type == SignalingMessageType::resumed) return true;
            return false;
        },
        10'000));
    intruder.send(SignalingMessage::consent(code, true, AccessMode::fullControl));
    // A message sent after it tells when the consent has been handled.
    intruder.send(SignalingMessage::deviceId(code, QStringLiteral("after-the-consent")));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return controller.controller->peerDeviceId() == QStringLiteral("after-the-consent");
        },
        10'000));
    EXPECT_EQ(controller.status(), SessionStatus::connected) << controller.describe();
    EXPECT_EQ(controller.mode(), AccessMode::viewOnly);
    EXPECT_EQ(controller.controller->peer(), peer);
    EXPECT_TRUE(controller.controller->linkEstablished());
    intruder.dispose();
}

// A host whose code belongs to another device is refused by the server, which closes the
// connection at once; the host shows the error and stays there (no hosting again by itself, no
// new activity row per try) until its user acts.
TEST(SessionFlow, RefusedHostJoinStaysInErrorUntilTheUserActs) {
    SignalServer server(noGracePeriod());
    Side owner(urlOf(server));
    const QString code = wait(owner.controller->hostSession());
    ASSERT_EQ(owner.status(), SessionStatus::waitingForPeer);

    Side other(urlOf(server));
    wait(other.container->database()->setSetting(QStringLiteral("host_code"), code));
    int hostingStarts = 0;
    QObject::connect(other.notifier, &SessionNotifier::stateChanged, other.notifier,
                     [&](const SessionState& s) {
                         if (s.status() == SessionStatus::waitingForPeer) ++hostingStarts;
                     });
    EXPECT_EQ(wait(other.controller->hostSession()), code);
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.status() == SessionStatus::error; }, 10'000))
        << other.describe();
    EXPECT_EQ(other.notifier->state().errorMessage(),
              QStringLiteral("this code belongs to another device"));
    // Closed by the server at once, not after its join time-out (15 s).
    EXPECT_TRUE(QTest::qWaitFor([&] { return !other.controller->signalingUp(); }, 3'000));
    QTest::qWait(2'000);
    EXPECT_EQ(other.status(), SessionStatus::error) << other.describe();
    EXPECT_FALSE(other.controller->autoRehost());
    EXPECT_EQ(hostingStarts, 1);

    const QString file = wait(other.container->database()->databaseFile());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    ASSERT_EQ(
        sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM activity_log_entries", -1, &count, nullptr),
        SQLITE_OK);
    ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
    EXPECT_LE(sqlite3_column_int(count, 0), 1);
    sqlite3_finalize(count);
    sqlite3_close(db);

    // The owner of the code was never disturbed; sharing again (the user acts) tries anew.
    EXPECT_EQ(owner.status(), SessionStatus::waitingForPeer);
    wait(other.controller->hostSession());
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.status() == SessionStatus::error; }, 10'000));
    EXPECT_EQ(hostingStarts, 2);
}

TEST(SessionFlow, UnreachableServerIsTheSessionError) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    Side controller(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    wait(controller.controller->joinSession(QStringLiteral("123456789")));
    EXPECT_EQ(controller.status(), SessionStatus::error);
    EXPECT_TRUE(controller.notifier->state().errorMessage()->startsWith(
        QStringLiteral("Could not reach the signaling server: ")));
}

// The connect timer with its real 45-second value: the controller here is a bare signaling
// client that accepts the consent but never answers the offer, so the link never comes up.
TEST(SessionTimers, HostConnectTimeoutAfter45SecondsThenWaitsAgain) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    ASSERT_EQ(host.controller->timings().connectTimeout, 45'000);
    const QString code = wait(host.controller->hostSession());

    SignalingClient silent(urlOf(server));
    wait(silent.connectAndJoin(std::nullopt, std::nullopt, PeerRole::controller, code));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return host.status() == SessionStatus::awaitingConsent; }, 10'000));
    QList<SessionState> states;
    QObject::connect(host.notifier, &SessionNotifier::stateChanged,
                     [&](const SessionState& s) { states << s; });
    QElapsedTimer elapsed;
    elapsed.start();
    wait(host.controller->hostGrantConsent(AccessMode::viewOnly));
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.status() == SessionStatus::error; }, 60'000));
    const qint64 took = elapsed.elapsed();
    EXPECT_GE(took, 44'500);
    EXPECT_LT(took, 55'000);
    EXPECT_EQ(host.notifier->state().errorMessage(), QStringLiteral("connect-timeout"));
    // Then hosting starts again by itself with the same code.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return host.status() == SessionStatus::waitingForPeer && host.controller->signalingUp();
        },
        10'000));
    EXPECT_EQ(host.code(), code);
}

TEST(SessionTimers, ControllerConnectTimeoutWithShortTimer) {
    SignalServer server(noGracePeriod());
    SessionTimings fast;
    fast.connectTimeout = 1'000;
    Side controller(urlOf(server), fast);
    // A bare host that consents but never sends an offer.
    SignalingClient silentHost(urlOf(server));
    const QString code = QStringLiteral("987654321");
    wait(silentHost.connectAndJoin(QStringLiteral("k").repeated(43),
                                   QStringLiteral("t").repeated(43), PeerRole::host, code));
    wait(controller.controller->joinSession(code));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return controller.status() == SessionStatus::awaitingConsent; }, 10'000));
    silentHost.send(SignalingMessage::consent(code, true, AccessMode::guide));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.controller->hasPeer(); }, 10'000));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return controller.status() == SessionStatus::error; }, 10'000));
    EXPECT_EQ(controller.notifier->state().errorMessage(), QStringLiteral("connect-timeout"));
    EXPECT_FALSE(controller.controller->hasPeer());
    EXPECT_FALSE(controller.controller->signalingUp());
}

}  // namespace
