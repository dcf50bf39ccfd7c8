// Flow control, bandwidth monitor and adaptive quality, stepped with a clock the test controls.
#include "screen_test_support.h"
#include "services/screen/adaptive_quality_controller.h"
#include "services/screen/bandwidth_monitor.h"
#include "services/screen/frame_flow_control.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quorvel;
using namespace quorvel::screen_test;

namespace {

// Each test builds its own fixture, so grants and stalls start empty. The flow control reports the
// sizes it grants into grants and counts stalls in stalls. It reads queued bytes from the fake
// link and takes time from the manual clock, so silence lasts exactly as long as a test advances
// clock.now.
struct FlowFixture {
    FakeLink link;
    ManualClock clock;
    std::vector<int> grants;
    int stalls = 0;
    // Members are built in the order they are declared. flow comes after link, clock, grants and
    // stalls, so its lambdas and pointer refer to members that already exist.
    FrameFlowControl flow{[this](int n) { grants.push_back(n); }, [this] { ++stalls; }, &link,
                          clock.fn()};
    // This sends the acknowledgement text on the video channel, as a viewer would after each
    // frame.
    void ack() { link.deliverText(SessionChannel::video, QStringLiteral("{\"ack\":1}")); }
};

}  // namespace

// The expected grants match a window of two frames with each grant being the window minus what is
// still in flight. After two sends the first ack leaves one in flight and grants 2 - 1 = 1; the
// second leaves none and grants 2.
TEST(FrameFlowControl, AcknowledgementsGrantTheFreedWindow) {
    FlowFixture f;
    f.flow.onSent();
    f.flow.onSent();
    // Sending only uses up the window; grants come from acknowledgements alone.
    EXPECT_TRUE(f.grants.empty());
    f.ack();
    f.ack();
    EXPECT_EQ(f.grants, (std::vector<int>{1, 2}));
    // A surplus acknowledgement does not take inFlight below zero.
    f.ack();  // nothing in flight: stays at 0, grants the whole window
    EXPECT_EQ(f.flow.inFlight(), 0);
    EXPECT_EQ(f.grants.back(), 2);
    // Other text on the channel, other channels and broken JSON are ignored.
    f.link.deliverText(SessionChannel::video, QStringLiteral("{\"key\":1}"));
    f.link.deliverText(SessionChannel::control, QStringLiteral("{\"ack\":1}"));
    f.link.deliverText(SessionChannel::video, QStringLiteral("{ack"));
    // Three grants means that none of the three messages above counted as an acknowledgement.
    EXPECT_EQ(f.grants.size(), 3u);
}

TEST(FrameFlowControl, StallDependsOnTheQueuedBytes) {
    struct Case {
        quint64 buffered;
        qint64 silentMs;
        bool stall;
    };
    // Each row gives the bytes still queued on the video channel, the milliseconds without an
    // acknowledgement, and whether a stall is expected. With 11 s of silence, 100000 queued bytes
    // holds off the stall while 60000 does not. With nothing queued the limit lies just past 10 s:
    // 9000 ms passes and 10001 ms stalls.
    const Case cases[] = {
        {100'000, 11'000, false}, {60'000, 11'000, true}, {0, 9'000, false}, {0, 10'001, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.buffered);
        FlowFixture f;
        // The queued bytes are set before the sends so that checkStall sees them.
        f.link.buffered[SessionChannel::video] = c.buffered;
        f.flow.onSent();
        f.flow.onSent();
        f.clock.now += c.silentMs;
        f.flow.checkStall();
        EXPECT_EQ(f.stalls, c.stall ? 1 : 0);
        // A declared stall also gives back the window: inFlight drops from 2 to 0.
        EXPECT_EQ(f.flow.inFlight(), c.stall ? 0 : 2);
    }
}

TEST(FrameFlowControl, NothingInFlightNeverStalls) {
    FlowFixture f;
    // Without any frame in flight there is nothing to wait for, however long the silence lasts.
    f.clock.now += 60'000;
    f.flow.checkStall();
    EXPECT_EQ(f.stalls, 0);
}

TEST(BandwidthMonitor, PublishesBytesAndRoundTrip) {
    FakeLink link;
    ManualClock clock;
    BandwidthMonitor monitor(&link, clock.fn());
    std::vector<NetworkStats> stats;
    QObject::connect(&monitor, &BandwidthMonitor::stats,
                     [&](const NetworkStats& s) { stats.push_back(s); });

    monitor.recordSent(1000);
    monitor.recordReceived(300);
    // Each sample publishes the byte counts gathered since the previous sample.
    monitor.sample();
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats[0].bytesSent, 1000);
    EXPECT_EQ(stats[0].bytesReceived, 300);
    // No round trip is known until a ping has been answered.
    EXPECT_FALSE(stats[0].rttMs);

    monitor.ping();
    const auto pings = link.textsOn(SessionChannel::control);
    ASSERT_EQ(pings.size(), 1u);
    // The ping carries the clock's current time, and the pong returns that time. The round trip is
    // therefore the clock at the pong minus the echoed value, 42 here.
    EXPECT_EQ(pings[0], QStringLiteral("{\"bwPing\":%1}").arg(clock.now));
    const qint64 t = clock.now;
    clock.now += 42;
    link.deliverText(SessionChannel::control, QStringLiteral("{\"bwPong\":%1}").arg(t));
    monitor.sample();
    EXPECT_EQ(stats.back().rttMs, 42);
    // The second sample reports zero bytes sent, so the counters restart after each sample.
    EXPECT_EQ(stats.back().bytesSent, 0);

    // The other side's ping is echoed unchanged.
    link.deliverText(SessionChannel::control, QStringLiteral("{\"bwPing\":123456789012}"));
    EXPECT_EQ(link.textsOn(SessionChannel::control).back(),
              QStringLiteral("{\"bwPong\":123456789012}"));
}

// Numbers no integer type can hold: a ping is still echoed as it came, a pong is ignored.
TEST(BandwidthMonitor, OutOfRangeProbesAreEchoedOrIgnored) {
    FakeLink link;
    ManualClock clock;
    BandwidthMonitor monitor(&link, clock.fn());
    std::vector<NetworkStats> stats;
    QObject::connect(&monitor, &BandwidthMonitor::stats,
                     [&](const NetworkStats& s) { stats.push_back(s); });
    struct Echo {
        const char* ping;
        const char* pong;
    };
    // Each row pairs a ping value with the text expected in the pong. The value comes back
    // unchanged, but a number's written form may change: 1e20 returns as 1e+20. A string value is
    // echoed as a string.
    const Echo echoes[] = {
        {"1e20", "1e+20"}, {"-1e300", "-1e+300"}, {"12.5", "12.5"}, {"\"x\"", "\"x\""}};
    for (const Echo& e : echoes) {
        SCOPED_TRACE(e.ping);
        link.deliverText(SessionChannel::control, QStringLiteral("{\"bwPing\":%1}").arg(e.ping));
        EXPECT_EQ(link.textsOn(SessionChannel::control).back(),
                  QStringLiteral("{\"bwPong\":%1}").arg(e.pong));
    }

    monitor.ping();
    const qint64 t = clock.now;
    clock.now += 30;
    // These pongs carry values outside any integer range, so they do not end the wait.
    for (const char* bad : {"1e20", "-1e20", "1e300"})
        link.deliverText(SessionChannel::control, QStringLiteral("{\"bwPong\":%1}").arg(bad));
    monitor.sample();
    ASSERT_EQ(stats.size(), 1u);
    EXPECT_EQ(stats.back().rttMs, 30);  // still waiting: the estimate is the time since the ping
    // The real pong arrives 30 ms after the ping. That fixes the round trip at 30, and the clock
    // advancing a further 1000 ms afterwards does not change it.
    link.deliverText(SessionChannel::control, QStringLiteral("{\"bwPong\":%1}").arg(t));
    clock.now += 1000;
    monitor.sample();
    EXPECT_EQ(stats.back().rttMs, 30);
}

TEST(BandwidthMonitor, UnansweredPingGrowsTheEstimateAndWaitsTenSeconds) {
    FakeLink link;
    ManualClock clock;
    BandwidthMonitor monitor(&link, clock.fn());
    std::vector<int> rtts;
    QObject::connect(&monitor, &BandwidthMonitor::stats,
                     [&](const NetworkStats& s) { rtts.push_back(s.rttMs.value_or(-1)); });
    monitor.ping();
    // A ping is tried every two seconds while a sample is taken every second. rtts[0] = 1000 and
    // rtts[4] = 5000 are the time since the unanswered ping. The tries at 2, 4, 6 and 8 s send
    // nothing; only the try at 10 s sends a second ping.
    for (int second = 1; second <= 12; ++second) {
        clock.now += 1000;
        monitor.sample();
        if (second % 2 == 0) monitor.ping();
    }
    EXPECT_EQ(rtts.front(), 1000);
    EXPECT_EQ(rtts[4], 5000);
    // Pings at 0 s and again only once 10 s passed.
    EXPECT_EQ(link.textsOn(SessionChannel::control).size(), 2u);
}

TEST(AdaptiveQuality, LevelsFromTheSmoothedRoundTrip) {
    struct Case {
        double rtt;
        int level;
    };
    // Levels step at 150, 400 and 900 ms, each bound belonging to the higher level. A NaN round
    // trip falls into the worst level, 3.
    const Case table[] = {{0, 0},   {149.9, 0}, {150, 1},  {399, 1},         {400, 2},
                          {899, 2}, {900, 3},   {5000, 3}, {std::nan(""), 3}};
    for (const Case& c : table)
        EXPECT_EQ(AdaptiveQualityController::levelFor(c.rtt), c.level) << c.rtt;

    FakeLink link;
    ManualClock clock;
    BandwidthMonitor monitor(&link, clock.fn());
    std::vector<std::pair<int, int>> applied;
    // The callback receives a quality and a frame interval in milliseconds each time the
    // controller applies a level.
    AdaptiveQualityController controller(&monitor, [&](int q, int ms) {
        applied.push_back({q, ms});
    });
    controller.onStats(NetworkStats{});  // no round trip yet: nothing changes
    EXPECT_TRUE(applied.empty());
    for (int rtt : {100, 500, 500}) controller.onStats(NetworkStats{0, 0, rtt});
    // 356 fits a seeding by the first sample followed by a weight of 0.4 on each new one: 0.6·100
    // + 0.4·500 = 260, then 0.6·260 + 0.4·500 = 356.
    EXPECT_NEAR(controller.smoothedRttMs(), 356, 1e-9);
    // Settings are applied only when the level changes. 100 gives level 0, so (70, 33). 260 gives
    // level 1, so (55, 66). 356 stays at level 1 and adds nothing.
    EXPECT_EQ(applied, (std::vector<std::pair<int, int>>{{70, 33}, {55, 66}}));
}
