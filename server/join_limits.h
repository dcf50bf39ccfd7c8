// How fast one client address may try room codes that are not its own.
//
// A controller's join and a host's join to a code bound to another key tell the joiner
// whether someone uses that code, so they are what a guesser does. Each address gets a burst
// (a user who mistypes a code once or twice is not slowed), then one join per interval: a join
// past the burst is answered only after a delay that grows with every further attempt, and
// one that would wait longer than the limit is refused. Attempts made in parallel queue behind
// each other, so no number of connections gets more answers than the rate.
//
// The state is a "theoretical arrival time" per address (the generic cell rate algorithm):
// the same arithmetic runs here for one process and in a Redis script for a cluster.
#pragma once

#include "config.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvel::signal {

// The text a refused join is answered with; the app shows it as it stands.
inline constexpr std::string_view kTooManyJoins =
    "Too many connection attempts from your network. Try again in a minute.";

// The address a limit is kept for: IPv4 as it is (an IPv4-mapped IPv6 address as its IPv4
// form), IPv6 by its /64 prefix, since one subscriber usually holds a whole /64. Answers the
// text unchanged when it is not an address.
std::string limitKey(std::string_view address);

struct JoinRate {
    Millis interval{6000};  // one join per interval after the burst
    int burst = 5;
    Millis maxWait{60'000};
    bool enabled() const { return interval.count() > 0; }
    static JoinRate from(const Config& c);
};

class JoinLimiter {
public:
    explicit JoinLimiter(JoinRate rate) : rate_(rate) {}

    // One attempt from `key`: how long it must wait, or nothing when it is refused.
    std::optional<Millis> reserve(const std::string& key);
    // Gives back an attempt that turned out not to be a guess (a host joining its own code).
    void refund(const std::string& key);

private:
    using Clock = std::chrono::steady_clock;
    void prune(Clock::time_point now);

    const JoinRate rate_;
    std::mutex mutex_;
    std::unordered_map<std::string, Clock::time_point> arrival_;
    Clock::time_point nextPrune_{};
};

}  // namespace quorvel::signal
