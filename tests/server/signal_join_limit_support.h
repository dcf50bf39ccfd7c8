// A scripted code guesser for the join limit tests: many connections, each joining a
// different code as a controller at the same moment, spread over the given nodes.
#pragma once

#include "signal_test_support.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace quorvel::test {

using Clock = std::chrono::steady_clock;

inline const std::string kTooManyJoinsText =
    "Too many connection attempts from your network. Try again in a minute.";

struct GuessRun {
    int answeredAtOnce = 0;  // within 0.3 s
    int held = 0;            // answered later
    int refused = 0;
    std::string refusedReason;
    double perMinuteAfterBurst = 0;  // the held ones over the time until the last answer
};

// `count` controller joins to codes firstCode, firstCode+1, ... sent together, the i-th
// through nodes[i % nodes.size()]; each answer is timed on a thread of its own.
inline GuessRun guessInParallel(const std::vector<const SignalServer*>& nodes, int count,
                                const std::string& firstCode) {
    std::vector<std::unique_ptr<WsClient>> clients;
    for (int i = 0; i < count; ++i) clients.push_back(WsClient::connect(*nodes[i % nodes.size()]));
    std::vector<double> seconds(count, -1);
    std::vector<std::string> firstType(count), reason(count);
    const long long base = std::stoll(firstCode);
    const auto t0 = Clock::now();
    for (int i = 0; i < count; ++i) {
        char code[16];
        std::snprintf(code, sizeof(code), "%09lld", base + i);
        clients[i]->send(controllerJoin(code));
    }
    std::vector<std::thread> readers;
    for (int i = 0; i < count; ++i) {
        readers.emplace_back([&, i] {
            auto m = clients[i]->nextJson(15s);
            seconds[i] = std::chrono::duration<double>(Clock::now() - t0).count();
            firstType[i] = str(m, "type");
            reason[i] = str(m, "reason");
        });
    }
    for (auto& t : readers) t.join();
    GuessRun run;
    double last = 0;
    for (int i = 0; i < count; ++i) {
        if (firstType[i] == "resume-token") {
            if (seconds[i] < 0.3) {
                ++run.answeredAtOnce;
            } else {
                ++run.held;
                last = std::max(last, seconds[i]);
            }
        } else if (firstType[i] == "error") {
            ++run.refused;
            run.refusedReason = reason[i];
            EXPECT_LT(seconds[i], 1.0) << "a refusal should come at once";
        } else {
            ADD_FAILURE() << "join " << i << " got \"" << firstType[i] << "\"";
        }
    }
    if (run.held > 0 && last > 0) run.perMinuteAfterBurst = 60.0 * run.held / last;
    return run;
}

}  // namespace quorvel::test
