/*
 * Implements the join rate as a generic cell rate algorithm. limitKey groups addresses, and
 * JoinRate turns the configuration into an interval. JoinLimiter keeps one theoretical arrival
 * time per key, which reserve pushes forward, refund pulls back and prune drops once it is past.
 */
#include "join_limits.h"

#include <boost/asio/ip/address.hpp>

namespace quorvel::signal {

std::string limitKey(std::string_view address) {
    boost::system::error_code ec;
    auto a = boost::asio::ip::make_address(std::string(address), ec);
    if (ec) return std::string(address);
    if (a.is_v4()) return a.to_string();
    auto v6 = a.to_v6();
    if (v6.is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    }
    auto bytes = v6.to_bytes();
    // Zeroing the last 8 bytes keeps the /64 prefix: 2001:db8:1:2:3:4:5:6 becomes
    // "2001:db8:1:2::/64".
    for (std::size_t i = 8; i < bytes.size(); ++i) bytes[i] = 0;
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

JoinRate JoinRate::from(const Config& c) {
    JoinRate r;
    r.interval = c.joinsPerMinute > 0 ? Millis(60'000 / c.joinsPerMinute) : Millis(0);
    // Above 60 000 joins a minute the division gives 0, which would switch the limit off, so the
    // interval stays at 1 ms.
    if (c.joinsPerMinute > 0 && r.interval.count() == 0) r.interval = Millis(1);
    r.burst = c.joinBurst;
    r.maxWait = c.joinMaxWait;
    return r;
}

std::optional<Millis> JoinLimiter::reserve(const std::string& key) {
    if (!rate_.enabled()) return Millis(0);
    const auto now = Clock::now();
    std::lock_guard lock(mutex_);
    prune(now);
    auto& tat = arrival_[key];
    const auto next = std::max(tat, now) + rate_.interval;
    // With a 6 s interval, a burst of 5 and a 60 s maximum, five immediate attempts wait 0 and the
    // sixth waits 6 s. The fifteenth waits 60 s, and the sixteenth, at 66 s, is refused.
    const auto wait = next - now - rate_.burst * rate_.interval;
    if (wait > rate_.maxWait) {
        // A refused attempt from a new key leaves no entry behind; a known key keeps its arrival
        // time unchanged.
        if (tat == Clock::time_point{}) arrival_.erase(key);
        return std::nullopt;
    }
    tat = next;
    return std::max(Millis(0), std::chrono::ceil<Millis>(wait));
}

void JoinLimiter::refund(const std::string& key) {
    if (!rate_.enabled()) return;
    std::lock_guard lock(mutex_);
    auto it = arrival_.find(key);
    if (it == arrival_.end()) return;
    it->second -= rate_.interval;
    if (it->second <= Clock::now()) arrival_.erase(it);
}

// Addresses whose every attempt has been paid off are forgotten, a few times a minute.
void JoinLimiter::prune(Clock::time_point now) {
    if (now < nextPrune_) return;
    nextPrune_ = now + std::chrono::seconds(10);
    std::erase_if(arrival_, [now](const auto& entry) { return entry.second <= now; });
}

}  // namespace quorvel::signal
