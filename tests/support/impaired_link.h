// Two network namespaces joined only by a link this process forwards itself, so a test can give
// that link loss, delay, or cut it altogether while both kernels' network stacks see the result
// as on a real bad network.
//
//   namespace "a": qvla  10.79.0.1 --+                    +-- qvlb  10.79.0.2 : namespace "b"
//                                    +-- forwarder thread --+
//                  (TUN, point-to-point)   loss, delay, cut   (TUN, point-to-point)
//
// Each namespace holds one TUN device and its loopback; the forwarder reads whole IP packets from
// one device and writes them to the other, after the configured loss and delay. Nothing else
// joins the namespaces, to each other or to the test's own network. Needs root and /dev/net/tun;
// ready() says whether the set-up worked and why not.
//
// Threads: the public members are called from one thread (the test's). The forwarder thread
// ("link-forward") is started by the constructor and stopped by the destructor; conditions reach
// it under a mutex. enter() and enterRoot() switch only the calling thread's namespace: threads
// it starts afterwards (a WebRTC peer's network thread) stay in that namespace.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quorvel::test {

class ImpairedLink {
public:
    enum class End { a, b };

    // Applied to each direction on its own: loss is a chance per packet, delay the time a packet
    // is held before it is passed on (in order), cut drops everything. At most kQueueLimit
    // packets wait per direction; more are dropped, as a router's queue would.
    struct Conditions {
        double lossPercent = 0;
        int delayMs = 0;
        bool cut = false;
    };
    static constexpr std::size_t kQueueLimit = 2000;

    ImpairedLink();
    ~ImpairedLink();
    ImpairedLink(const ImpairedLink&) = delete;
    ImpairedLink& operator=(const ImpairedLink&) = delete;

    bool ready() const { return ready_; }
    // Why the link could not be made (for the skip message); empty when ready.
    const std::string& whyNot() const { return whyNot_; }

    // The address of an end's TUN device.
    static std::string address(End end) { return end == End::a ? "10.79.0.1" : "10.79.0.2"; }

    void set(Conditions conditions);
    Conditions conditions() const;

    // The calling thread moves into an end's namespace, or back to the one it started in.
    bool enter(End end);
    void enterRoot();

    // Packets passed on and dropped (by loss, cut or a full queue), both directions together.
    std::uint64_t forwarded() const;
    std::uint64_t dropped() const;

    // Every packet offered to the link while tracing: when it left its sender (steady clock,
    // microseconds since its epoch), which way, its size and whether the link dropped it. For
    // telling where a slow exchange spent its time.
    struct TracedPacket {
        std::int64_t atUs = 0;
        bool fromA = true;
        std::uint32_t bytes = 0;
        bool dropped = false;
    };
    void setTracing(bool on);  // on: starts a fresh record
    std::vector<TracedPacket> traced() const;

private:
    struct Forwarder;
    bool setUp();
    std::string nsName(End end) const;

    std::string tag_;
    int rootNs_ = -1;
    int nsFd_[2] = {-1, -1};
    bool madeNs_[2] = {false, false};
    bool ready_ = false;
    std::string whyNot_;
    std::unique_ptr<Forwarder> forwarder_;
};

}  // namespace quorvel::test
