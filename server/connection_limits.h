// Per-address and total connection limits, per-address message rate, and the list of open
// connections that a graceful shutdown closes.
#pragma once

#include "config.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvel::signal {

class ConnectionLimits;

// Held by a connection for its whole life (moved from the HTTP session into the WebSocket
// session after the upgrade); releases the connection's place when destroyed.
class AddressLease {
public:
    AddressLease(ConnectionLimits& limits, std::string address)
        : limits_(&limits), address_(std::move(address)) {}
    ~AddressLease();
    AddressLease(const AddressLease&) = delete;
    AddressLease& operator=(const AddressLease&) = delete;

    // One message or request from this address; false when it is over the rate.
    bool allowMessage();
    const std::string& address() const { return address_; }

private:
    ConnectionLimits* limits_;
    std::string address_;
};

// Something the shutdown can ask to close. Called from the signal handler's thread; the
// implementation posts to its own strand.
class Closable {
public:
    virtual ~Closable() = default;
    virtual void shutdown() = 0;
};

class ConnectionLimits {
public:
    explicit ConnectionLimits(const Config& config) : config_(config) {}

    // A new connection from `address`; null when the address or the server is full.
    std::unique_ptr<AddressLease> acquire(const std::string& address);

    // Open connections to close on shutdown; ids come from nextId().
    std::uint64_t nextId();
    void track(std::uint64_t id, std::weak_ptr<Closable> c);
    void untrack(std::uint64_t id);
    std::size_t openCount();
    void shutdownAll();

private:
    friend class AddressLease;
    struct Entry {
        int connections = 0;
        double tokens = 0;
        std::chrono::steady_clock::time_point refilled;
    };
    void release(const std::string& address);
    bool allowMessage(const std::string& address);

    const Config& config_;
    std::mutex mutex_;  // guards everything below; never held while calling out
    std::unordered_map<std::string, Entry> addresses_;
    int total_ = 0;
    std::uint64_t nextId_ = 1;
    std::unordered_map<std::uint64_t, std::weak_ptr<Closable>> open_;
};

}  // namespace quorvel::signal
