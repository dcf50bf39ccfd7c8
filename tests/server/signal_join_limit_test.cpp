// Guessing room codes: joins to codes that are not the joiner's own are held to a rate per
// client address, while a user who mistypes a code once or twice is not slowed. Runs on one
// node in memory and (test_server_on_redis) with the limit kept in Redis.
#include "signal_join_limit_support.h"

namespace quorvel::test {
namespace {

// A fast rate so the test is short: 120 a minute = one every 0.5 s after a burst of 5; a
// join that would wait more than 3 s is refused.
const std::vector<std::string> kFastLimit = {"--join-rate",     "120", "--join-burst", "5",
                                             "--join-max-wait", "3"};

TEST(SignalJoinLimit, AMistypedCodeOrTwoDoNotSlowTheRightOne) {
    auto server = startServer(Transport::plain, kFastLimit);
    auto host = WsClient::connect(*server);
    joinAndTakeToken(*host, hostJoin("123456789", "host-key"));
    for (const char* wrong : {"123456780", "123456798"}) {
        auto mistype = WsClient::connect(*server);
        const auto t0 = Clock::now();
        joinAndTakeToken(*mistype, controllerJoin(wrong));
        EXPECT_LT(Clock::now() - t0, 400ms) << "a mistyped code was held back";
        mistype->close();
    }
    auto controller = WsClient::connect(*server);
    const auto t0 = Clock::now();
    joinAndTakeToken(*controller, controllerJoin("123456789"));
    expectType(*controller, "peer-joined");
    EXPECT_LT(Clock::now() - t0, 400ms) << "the right code was held back after two mistypes";
}

TEST(SignalJoinLimit, AScriptedGuesserLearnsNothingFasterThanTheRate) {
    auto server = startServer(Transport::plain, kFastLimit);
    std::vector<const SignalServer*> nodes{server.get()};
    const GuessRun run = guessInParallel(nodes, 12, "200000000");
    // 5 at once, then one every 0.5 s up to the 3 s wait: 6 more, and the 12th is refused.
    EXPECT_EQ(run.answeredAtOnce, 5);
    EXPECT_EQ(run.held, 6);
    EXPECT_EQ(run.refused, 1);
    EXPECT_EQ(run.refusedReason, kTooManyJoinsText);
    std::printf("scripted guesser: %.0f codes a minute past its burst (limit 120)\n",
                run.perMinuteAfterBurst);
    EXPECT_LE(run.perMinuteAfterBurst, 120 * 1.1);
    EXPECT_GE(run.perMinuteAfterBurst, 120 * 0.6);
}

TEST(SignalJoinLimit, HostJoinsToAnotherDevicesCodeCountHostsOwnCodeDoesNot) {
    auto server = startServer(Transport::plain,
                              {"--join-rate", "60", "--join-burst", "2", "--join-max-wait", "0.5"});
    // The owner comes back again and again (it re-hosts after every session): never held.
    for (int i = 0; i < 6; ++i) {
        auto owner = WsClient::connect(*server);
        const auto t0 = Clock::now();
        joinAndTakeToken(*owner, hostJoin("300000001", "owner-key"));
        EXPECT_LT(Clock::now() - t0, 400ms) << "the owner's join " << i << " was held back";
        owner->close();
    }
    // Someone else trying host keys on that code: two tries, then the limit.
    for (int i = 0; i < 2; ++i) {
        auto other = WsClient::connect(*server);
        other->send(hostJoin("300000001", "guess-" + std::to_string(i)));
        EXPECT_EQ(str(expectType(*other, "error"), "reason"),
                  "this code belongs to another device");
    }
    auto other = WsClient::connect(*server);
    other->send(hostJoin("300000001", "guess-3"));
    EXPECT_EQ(str(expectType(*other, "error"), "reason"), kTooManyJoinsText);
    EXPECT_EQ(other->waitClosed(), std::optional<std::uint16_t>(1008));
}

TEST(SignalJoinLimit, AHeldJoinIsNotClosedByTheJoinTimeout) {
    auto server = startServer(Transport::plain, {"--join-rate", "60", "--join-burst", "1",
                                                 "--join-max-wait", "5", "--join-timeout", "0.5"});
    auto first = WsClient::connect(*server);
    joinAndTakeToken(*first, controllerJoin("400000001"));
    auto second = WsClient::connect(*server);
    const auto t0 = Clock::now();
    joinAndTakeToken(*second, controllerJoin("400000002"));
    EXPECT_GE(Clock::now() - t0, 800ms);
    // Joined: the connection stays past the join time-out.
    EXPECT_FALSE(second->waitClosed(700ms).has_value());
}

}  // namespace
}  // namespace quorvel::test
