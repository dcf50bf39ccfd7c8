// An interrupted media link, made real: the whole test runs in a network namespace of its own
// (made in main() before any thread starts), where routing rules blackhole every packet except
// TCP to and from the signaling server's port. That cuts the WebRTC traffic (UDP and ICE-TCP)
// while the signaling connection stays up. The host restarts ICE on the
// timing it must follow, and the session reconnects when the rule is removed.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QSignalSpy>

#include <cstdlib>
#include <iostream>
#include <string>

#include "app/providers/session/link_cut.h"
#include "support/session_pair.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

bool gOwnNamespace = false;

struct LinkCase {
    const char* name;
    int gap;      // iceRestartGap
    int longGap;  // iceRestartLongGap
    int longAfter;
    int cutFor;  // how long the link stays cut
};

class LinkInterruption : public ::testing::TestWithParam<LinkCase> {};

TEST_P(LinkInterruption, HostRestartsIceOnScheduleAndTheSessionReconnects) {
    if (!gOwnNamespace) GTEST_SKIP() << "needs root for a network namespace of its own";
    const LinkCase& c = GetParam();
    SessionTimings timings;
    timings.iceRestartGap = c.gap;
    timings.iceRestartLongGap = c.longGap;
    timings.longInterruption = c.longAfter;
    SignalServer server;
    Side host(urlOf(server), timings);
    Side controller(urlOf(server), timings);
    requestConnection(host, controller);
    grantAndConnect(host, controller, AccessMode::guide);

    QElapsedTimer sinceCut;
    QList<qint64> restarts;
    QObject::connect(host.controller, &SessionController::iceRestartOffered,
                     [&] { restarts << sinceCut.elapsed(); });
    QSignalSpy controllerRestarts(controller.controller, &SessionController::iceRestartOffered);
    qint64 detected = 0;
    {
        LinkCut cut(server.port());
        ASSERT_TRUE(cut.ok());
        sinceCut.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return host.controller->linkInterrupted(); }, 60'000));
        detected = sinceCut.elapsed();
        // The cut lasts c.cutFor in all; meanwhile the host restarts ICE on its schedule.
        // Waiting out the cut: the result only says whether the time has passed.
        (void)QTest::qWaitFor([&] { return sinceCut.elapsed() >= c.cutFor; }, c.cutFor + 1'000);
        EXPECT_EQ(host.status(), SessionStatus::connected);
        EXPECT_TRUE(host.controller->signalingUp());
        cut.restore();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !host.controller->linkInterrupted() &&
                       !controller.controller->linkInterrupted();
            },
            60'000));
        EXPECT_EQ(host.status(), SessionStatus::connected);
        EXPECT_EQ(controller.status(), SessionStatus::connected);
        // Before the link noticed the cut nothing was restarted; the first restart waits
        // for more than 3 s of interruption unless the link reported failed.
        ASSERT_FALSE(restarts.isEmpty());
        EXPECT_GE(restarts.first(), detected - 50);
    }
    QString log;
    for (qint64 t : restarts) log += QString::number(t) + QLatin1Char(' ');
    RecordProperty("restartOffersMsAfterCut", log.toStdString());
    std::cout << "interrupted at " << detected << " ms; restart offers at " << log.toStdString()
              << "ms after the cut\n";
    EXPECT_EQ(controllerRestarts.count(), 0);  // only the host restarts ICE
    // Gaps between restarts: more than the gap, and not much more (1 s check period).
    // Near the switch to the long gap the 1-second check period makes either gap right.
    // An offer is recorded when it has been made, a moment after the check that decided on it,
    // and that moment varies with the machine's load: allow for it around each gap.
    const qint64 slack = test::scaledDeadline(300ms).count();
    int longGaps = 0;
    for (int i = 1; i < restarts.size(); ++i) {
        const qint64 gap = restarts[i] - restarts[i - 1];
        const qint64 at = restarts[i - 1] - detected + c.gap;  // interruption at the short gap
        if (at <= c.longAfter - 1'500) {
            EXPECT_GT(gap, c.gap - slack) << i;
            EXPECT_LT(gap, c.gap + 2'000 + slack) << i;
        } else if (at >= c.longAfter + 1'500) {
            EXPECT_GT(gap, c.longGap - slack) << i;
            EXPECT_LT(gap, c.longGap + 2'000 + slack) << i;
            ++longGaps;
        }
    }
    EXPECT_GE(restarts.size(), 3);
    EXPECT_GE(longGaps, 1);
    // The session still works after the restarts: a mode change reaches the controller over
    // the control channel and the server.
    wait(host.controller->changeMode(AccessMode::viewOnly));
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller.mode() == AccessMode::viewOnly; }, 10'000));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LinkInterruption,
    ::testing::Values(
        // The real gaps: 6 s, and 20 s once the interruption has lasted a minute.
        LinkCase{"RealGaps", 6'000, 20'000, 60'000, 105'000},
        // Shortened, so the switch to the long gap is seen quickly.
        LinkCase{"ShortGaps", 1'500, 4'000, 8'000, 28'000}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    gOwnNamespace = enterOwnNetworkNamespace();
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
