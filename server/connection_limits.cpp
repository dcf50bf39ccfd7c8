/*
 * Counts connections per client address and in total, and meters each address's messages with a
 * token bucket, all under one mutex. It also keeps weak references to open connections for
 * shutdownAll. acquire hands out an AddressLease whose destructor calls release, so an address
 * entry lives exactly as long as that address holds leases; the lease's allowMessage reaches the
 * same entry.
 */
#include "connection_limits.h"

#include <algorithm>
#include <vector>

namespace quorvel::signal {

AddressLease::~AddressLease() {
    limits_->release(address_);
}

bool AddressLease::allowMessage() {
    return limits_->allowMessage(address_);
}

std::unique_ptr<AddressLease> ConnectionLimits::acquire(const std::string& address) {
    std::lock_guard lock(mutex_);
    if (total_ >= config_.maxConnections) return nullptr;
    Entry& e = addresses_[address];
    // A fresh entry starts with a full bucket of twice the per-second rate, e.g. 200 tokens at 100
    // a second.
    if (e.connections == 0) {
        e.tokens = 2.0 * config_.maxMessagesPerSecond;
        e.refilled = std::chrono::steady_clock::now();
    }
    if (e.connections >= config_.maxConnectionsPerAddress) return nullptr;
    ++e.connections;
    ++total_;
    return std::make_unique<AddressLease>(*this, address);
}

void ConnectionLimits::release(const std::string& address) {
    std::lock_guard lock(mutex_);
    --total_;
    auto it = addresses_.find(address);
    // The entry goes with its last connection, so the next acquire from that address starts with a
    // full bucket again.
    if (it != addresses_.end() && --it->second.connections <= 0) addresses_.erase(it);
}

bool ConnectionLimits::allowMessage(const std::string& address) {
    const int rate = config_.maxMessagesPerSecond;
    if (rate == 0) return true;
    std::lock_guard lock(mutex_);
    auto it = addresses_.find(address);
    if (it == addresses_.end()) return false;
    Entry& e = it->second;
    auto now = std::chrono::steady_clock::now();
    double elapsed = std::chrono::duration<double>(now - e.refilled).count();
    e.refilled = now;
    // Refills at `rate` tokens a second, capped at 2 × rate: at 100 a second, 50 tokens left and
    // 0.5 s idle give 100.
    e.tokens = std::min(2.0 * rate, e.tokens + elapsed * rate);
    if (e.tokens < 1.0) return false;
    e.tokens -= 1.0;
    return true;
}

std::uint64_t ConnectionLimits::nextId() {
    std::lock_guard lock(mutex_);
    return nextId_++;
}

void ConnectionLimits::track(std::uint64_t id, std::weak_ptr<Closable> c) {
    std::lock_guard lock(mutex_);
    open_[id] = std::move(c);
}

void ConnectionLimits::untrack(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    open_.erase(id);
}

std::size_t ConnectionLimits::openCount() {
    std::lock_guard lock(mutex_);
    return open_.size();
}

// Strong pointers are gathered under the lock and shutdown is called after it is released, so a
// Closable that calls back into these limits cannot block on the mutex; connections already
// destroyed are skipped.
void ConnectionLimits::shutdownAll() {
    std::vector<std::shared_ptr<Closable>> all;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, w] : open_) {
            if (auto c = w.lock()) all.push_back(std::move(c));
        }
    }
    for (auto& c : all) c->shutdown();
}

}  // namespace quorvel::signal
