// A session that outlives its signaling connection: one side's connection vanishing (resumed,
// the other side sees peer-away/peer-back) and the whole server going away and coming back.
#include <QSignalSpy>

#include <cstdio>

#include "support/session_pair.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

SessionTimings fastResume() {
    SessionTimings t;
    t.resumeFirstDelay = 200;
    t.resumeMaxDelay = 1'000;
    t.resumeSettle = 300;
    return t;
}

TEST(Resume, VanishedConnectionIsResumedAndThePeerSeesAwayThenBack) {
    SignalServer server({.extraArgs = {"--grace-period", "30"}});
    TcpRelay relay(server.port());
    Side host(urlOf(server), fastResume());
    Side controller(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(relay.port())), fastResume());
    requestConnection(host, controller);
    grantAndConnect(host, controller, AccessMode::guide);
    ASSERT_TRUE(controller.controller->resumeToken().has_value());

    QList<bool> hostAway;
    QObject::connect(host.controller, &SessionController::peerAwaySinceChanged,
                     [&] { hostAway << host.controller->peerAway(); });
    QSignalSpy attempts(controller.controller, &SessionController::resumeAttempted);
    relay.cut();

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return hostAway == QList<bool>{true, false};
        },
        15'000))
        << hostAway.size();
    EXPECT_TRUE(controller.controller->signalingUp());
    ASSERT_GE(attempts.count(), 1);
    EXPECT_EQ(attempts.at(0).at(0).toInt(), 200);
    // The media link carried on throughout.
    EXPECT_EQ(host.status(), SessionStatus::connected);
    EXPECT_EQ(controller.status(), SessionStatus::connected);
    EXPECT_EQ(controller.mode(), AccessMode::guide);

    // Signaling works again: a mode change reaches the controller through the server.
    wait(host.controller->changeMode(AccessMode::viewOnly));
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller.mode() == AccessMode::viewOnly; }, 10'000));
}

TEST(Resume, ServerKilledMidSessionSessionRunsOnAndAttemptsBackOff) {
    SignalServer server;
    Side host(urlOf(server), fastResume());
    Side controller(urlOf(server), fastResume());
    requestConnection(host, controller);
    grantAndConnect(host, controller, AccessMode::fullControl);

    QSignalSpy attempts(host.controller, &SessionController::resumeAttempted);
    QElapsedTimer sinceStop;
    QList<qint64> attemptTimes;
    QObject::connect(host.controller, &SessionController::resumeAttempted,
                     [&] { attemptTimes << sinceStop.elapsed(); });
    server.stop();
    sinceStop.start();

    ASSERT_TRUE(QTest::qWaitFor([&] { return attempts.count() >= 6; }, 20'000));
    QList<int> delays;
    for (const auto& a : attempts) delays << a.at(0).toInt();
    EXPECT_EQ(delays.mid(0, 6), (QList<int>{200, 400, 800, 1000, 1000, 1000}));
    // Each attempt comes after the delays before it (plus a failing connect).
    qint64 expected = 0;
    for (int i = 0; i < 4; ++i) {
        expected += delays[i];
        EXPECT_GE(attemptTimes[i], expected - 20) << i;
    }
    EXPECT_FALSE(host.controller->signalingUp());
    EXPECT_EQ(host.status(), SessionStatus::connected);
    EXPECT_EQ(controller.status(), SessionStatus::connected);
    EXPECT_TRUE(host.controller->linkEstablished());

    // A server that comes back without its state file (a new machine, a lost disk) no longer
    // knows the session: the loop stops, the session runs on. (With its state file it lets
    // both sides resume; the fault scenarios show that.)
    for (const char* suffix : {"", "-wal", "-shm"})
        std::remove((server.statePath() + suffix).c_str());
    server.restart();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !host.controller->resumeToken().has_value() || host.controller->signalingUp();
        },
        20'000));
    EXPECT_EQ(host.status(), SessionStatus::connected);

    // Ending still works over the media link alone.
    wait(host.controller->endSession());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return controller.status() == SessionStatus::ended; }, 10'000));
}

}  // namespace
