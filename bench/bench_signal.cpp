// bench_signal: starts its own quorvel-signal (plain, loopback) and measures
//   BENCH idle_conn_kib     the server's resident memory per idle joined host connection
//   BENCH relay_msgs_per_s  messages relayed per second between 100 connected pairs (and
//                           relay_msgs_per_cpu_s: per CPU second of the server)
//
//   BENCH cluster_pair_ms   three nodes on Redis: a controller's join to "peer-joined" (median)
//   BENCH cluster_relay_msgs_per_s  the same relay over three nodes, 1,000 pairs each spanning
//                           two nodes, and cluster_relay_msgs_per_node_cpu_s per CPU second
//                           of the three nodes
//   BENCH single_relay_msgs_per_cpu_s  the reference: one node without Redis relaying for as
//                           many pairs with the same messages, measured in turns with the
//                           cluster so both see the same machine load
//   BENCH cluster_relay_vs_single_per_cpu  cluster per node CPU second / reference per CPU
//                           second; ..._with_redis counts redis-server's CPU time as well
//
// CPU time is each process's own (user + system, /proc/<pid>/stat), read before and after
// each measured interval, so other load on the machine does not count; every BENCH line
// carries the machine's load average.
//
// Options (or environment): --connections N (QUORVEL_BENCH_SIGNAL_CONNECTIONS, default
// 10000), --pairs N (default 100), --seconds S (relay measurement, default 3),
// --cluster-pairs N (default 1000; 0 skips the cluster), --rounds N (turns of reference and
// cluster, default 3), --guesses N (default 9; 0 skips).
//
//   BENCH join_guesses_per_min  a scripted guesser's codes per minute past its burst under
//                           the default join limit (10 a minute after 5)
//
// The client side speaks WebSocket by hand (masked frames with a zero key, batched
// writes) so that it costs the shared CPU far less than the server it measures.
#include "process_cpu.h"
#include "support/redis_server.h"
#include "support/signal_server.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace net = boost::asio;
using tcp = net::ip::tcp;
using net::awaitable;
using net::use_awaitable;
using Clock = std::chrono::steady_clock;

namespace {

// CPU seconds a process has used so far, in user space and in the kernel (the split is
// sampled at clock ticks: a guide; the sum is what counts).
struct Cpu {
    double user = 0, sys = 0;
    double total() const { return user + sys; }
    Cpu& operator+=(const Cpu& o) {
        user += o.user;
        sys += o.sys;
        return *this;
    }
    Cpu operator-(const Cpu& o) const { return {user - o.user, sys - o.sys}; }
};

Cpu cpuOf(pid_t pid) {
    const quorvel::bench::ProcessCpu c = quorvel::bench::processCpu(pid);
    return {c.user, c.sys};
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// One result line; the load average rides along after the unit.
void bench(const char* name, const char* format, double value, const char* unit) {
    char number[64];
    std::snprintf(number, sizeof(number), format, value);
    std::printf("BENCH %s %s %s  # load %s\n", name, number, unit, loadAverage().c_str());
    std::fflush(stdout);
}

long residentKib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
}

// A client-to-server text frame: FIN+text, masked with an all-zero key (legal, and the
// payload needs no XOR).
std::string clientFrame(const std::string& payload) {
    std::string f;
    f.push_back(static_cast<char>(0x81));
    if (payload.size() < 126) {
        f.push_back(static_cast<char>(0x80 | payload.size()));
    } else {
        f.push_back(static_cast<char>(0x80 | 126));
        f.push_back(static_cast<char>(payload.size() >> 8));
        f.push_back(static_cast<char>(payload.size() & 0xff));
    }
    f.append(4, '\0');
    f += payload;
    return f;
}

// Length of the first complete server frame in `buf` (header + payload), or 0.
std::size_t completeFrame(const std::string& buf, std::size_t at, std::size_t& payloadAt) {
    if (buf.size() - at < 2) return 0;
    std::size_t len = static_cast<unsigned char>(buf[at + 1]) & 0x7f;
    std::size_t hdr = 2;
    if (len == 126) {
        if (buf.size() - at < 4) return 0;
        len = (static_cast<unsigned char>(buf[at + 2]) << 8) |
              static_cast<unsigned char>(buf[at + 3]);
        hdr = 4;
    } else if (len == 127) {
        if (buf.size() - at < 10) return 0;
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(buf[at + 2 + i]);
        hdr = 10;
    }
    if (buf.size() - at < hdr + len) return 0;
    payloadAt = at + hdr;
    return hdr + len;
}

struct Conn {
    tcp::socket socket;
    std::string buf;  // bytes read but not yet consumed
};

awaitable<void> readMore(Conn& c) {
    char tmp[16 * 1024];
    std::size_t n = co_await c.socket.async_read_some(net::buffer(tmp), use_awaitable);
    c.buf.append(tmp, n);
}

// Reads one whole server frame; answers its payload.
awaitable<std::string> readFrame(Conn& c) {
    for (;;) {
        std::size_t payloadAt = 0;
        if (std::size_t n = completeFrame(c.buf, 0, payloadAt)) {
            std::string payload = c.buf.substr(payloadAt, n - (payloadAt));
            c.buf.erase(0, n);
            co_return payload;
        }
        co_await readMore(c);
    }
}

// Reads frames until one contains `marker`.
awaitable<void> readUntilMessage(Conn& c, const char* marker) {
    for (;;) {
        std::string m = co_await readFrame(c);
        if (m.find(marker) != std::string::npos) co_return;
    }
}

awaitable<void> openWebSocket(Conn& c, const tcp::endpoint& ep) {
    co_await c.socket.async_connect(ep, use_awaitable);
    c.socket.set_option(tcp::no_delay(true));
    static const std::string request =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    co_await net::async_write(c.socket, net::buffer(request), use_awaitable);
    std::size_t end;
    while ((end = c.buf.find("\r\n\r\n")) == std::string::npos) co_await readMore(c);
    if (c.buf.compare(0, 12, "HTTP/1.1 101") != 0) throw std::runtime_error("upgrade refused");
    c.buf.erase(0, end + 4);
}

std::string hostJoin(int room) {
    char code[16];
    std::snprintf(code, sizeof(code), "%09d", room);
    return clientFrame(std::string(R"({"type":"join","room":")") + code +
                       R"(","role":"host","hostKey":"bench-key-)" + code +
                       R"(","presenceToken":"bench-presence"})");
}

std::string controllerJoin(int room) {
    char code[16];
    std::snprintf(code, sizeof(code), "%09d", room);
    return clientFrame(std::string(R"({"type":"join","room":")") + code +
                       R"(","role":"controller"})");
}

template <class F>
void runAll(net::io_context& ioc, int count, int concurrency, F make) {
    int nextIndex = 0;
    auto worker = [&]() -> awaitable<void> {
        while (nextIndex < count) co_await make(nextIndex++);
    };
    for (int w = 0; w < std::min(concurrency, count); ++w) {
        net::co_spawn(ioc, worker(), [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        });
    }
    ioc.restart();
    ioc.run();
}

struct RelayResult {
    long counted = 0;
    double interval = 0;
    std::vector<Cpu> cpu;  // per measured process, over the interval
    // The processes [from, to) together; `to` past the end means all the rest.
    Cpu sum(std::size_t from = 0, std::size_t to = 1000) const {
        Cpu c;
        for (std::size_t i = 0; i < cpu.size(); ++i) {
            if (i >= from && i < to) c += cpu[i];
        }
        return c;
    }
};

using Conns = std::vector<std::unique_ptr<Conn>>;

// In each pair the controller streams ICE candidates to the host, at most `window`
// unanswered, in batches written with one call; counts what arrives in `seconds` after 0.5 s
// to settle, and the CPU time `pids` spent meanwhile. Then it waits until what was sent has
// arrived: with many pairs the messages under way are seconds of work for the servers, which
// would otherwise spill into (and be counted against) the next measurement. Every coroutine
// it starts has ended when it returns, and no frame is left half written.
RelayResult measureRelay(net::io_context& ioc, Conns& hosts, Conns& controllers, int firstRoom,
                         double seconds, const std::vector<pid_t>& pids) {
    const int pairs = static_cast<int>(hosts.size());
    constexpr int kBatch = 16;
    constexpr long kWindow = 64;
    std::vector<long> sent(pairs, 0), received(pairs, 0);
    std::vector<std::unique_ptr<net::steady_timer>> wake;
    for (int p = 0; p < pairs; ++p) {
        wake.push_back(std::make_unique<net::steady_timer>(ioc, Clock::time_point::max()));
    }
    bool stop = false;
    long counted = 0;
    bool counting = false;

    auto sender = [&](int p) -> awaitable<void> {
        char code[16];
        std::snprintf(code, sizeof(code), "%09d", firstRoom + p);
        std::string batch;
        for (int i = 0; i < kBatch; ++i) {
            batch += clientFrame(
                std::string(R"({"type":"ice-candidate","room":")") + code +
                R"(","candidate":{"candidate":"candidate:842163049 1 udp 1677729535 127.0.0.1 46154 typ srflx raddr 127.0.0.1 rport 46154 generation 0","sdpMid":"0","sdpMLineIndex":0}})");
        }
        while (!stop) {
            if (sent[p] - received[p] + kBatch > kWindow) {
                boost::system::error_code ec;
                wake[p]->expires_at(Clock::time_point::max());
                co_await wake[p]->async_wait(net::redirect_error(use_awaitable, ec));
                continue;
            }
            sent[p] += kBatch;
            co_await net::async_write(controllers[p]->socket, net::buffer(batch), use_awaitable);
        }
    };
    int receiving = pairs;
    auto receiver = [&](int p) -> awaitable<void> {
        Conn& h = *hosts[p];
        struct Done {
            int& receiving;
            ~Done() { --receiving; }
        } done{receiving};
        while (!stop || received[p] < sent[p]) {
            co_await readMore(h);
            std::size_t at = 0, payloadAt = 0, n;
            long got = 0;
            while ((n = completeFrame(h.buf, at, payloadAt)) != 0) {
                at += n;
                ++got;
            }
            h.buf.erase(0, at);
            received[p] += got;
            if (counting) counted += got;
            wake[p]->cancel();
        }
    };
    // Once stopped, the hosts' reads are cancelled: their errors are expected then.
    auto ended = [&stop](std::exception_ptr e) {
        if (e && !stop) std::rethrow_exception(e);
    };
    for (int p = 0; p < pairs; ++p) {
        net::co_spawn(ioc, sender(p), ended);
        net::co_spawn(ioc, receiver(p), ended);
    }
    net::steady_timer phase(ioc);
    Clock::time_point measuredFrom, measuredTo;
    std::vector<Cpu> cpuFrom;
    RelayResult r;
    // Named: a coroutine lambda's captures live in the lambda object, which must outlive it.
    auto phases = [&]() -> awaitable<void> {
        phase.expires_after(std::chrono::milliseconds(500));
        co_await phase.async_wait(use_awaitable);
        counting = true;
        measuredFrom = Clock::now();
        for (pid_t pid : pids) cpuFrom.push_back(cpuOf(pid));
        phase.expires_after(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
        co_await phase.async_wait(use_awaitable);
        counting = false;
        measuredTo = Clock::now();
        for (std::size_t i = 0; i < pids.size(); ++i) r.cpu.push_back(cpuOf(pids[i]) - cpuFrom[i]);
        stop = true;
        // Senders finish the batch they are writing; receivers read what is under way.
        for (auto& w : wake) w->cancel();
        for (int p = 0; p < pairs; ++p) {
            if (received[p] >= sent[p]) {
                boost::system::error_code ignored;
                hosts[p]->socket.cancel(ignored);
            }
        }
        const auto drainUntil = Clock::now() + std::chrono::seconds(60);
        while (receiving > 0 && Clock::now() < drainUntil) {
            phase.expires_after(std::chrono::milliseconds(20));
            co_await phase.async_wait(use_awaitable);
        }
        if (receiving > 0) {
            std::fprintf(stderr, "bench_signal: %d pairs still missed messages after 60 s\n",
                         receiving);
        }
        for (auto& h : hosts) {
            boost::system::error_code ignored;
            h->socket.cancel(ignored);
        }
    };
    net::co_spawn(ioc, phases(), net::detached);
    ioc.restart();
    ioc.run();
    r.counted = counted;
    r.interval = std::chrono::duration<double>(measuredTo - measuredFrom).count();
    return r;
}

// Opens `count` pairs: each host joins its room on hostAt(p), then its controller on
// controllerAt(p); done when both saw "peer-joined". With `pairMs`, one pair at a time, and
// the controller's join to its "peer-joined" is timed.
template <class HostAt, class ControllerAt>
void openPairs(net::io_context& ioc, Conns& hosts, Conns& controllers, int count, int firstRoom,
               HostAt hostAt, ControllerAt controllerAt, std::vector<double>* pairMs) {
    const std::size_t base = hosts.size();
    for (int p = 0; p < count; ++p) {
        hosts.push_back(std::make_unique<Conn>(Conn{tcp::socket(ioc), {}}));
        controllers.push_back(std::make_unique<Conn>(Conn{tcp::socket(ioc), {}}));
    }
    runAll(ioc, count, pairMs ? 1 : 50, [&, base](int p) -> awaitable<void> {
        Conn& h = *hosts[base + p];
        Conn& c = *controllers[base + p];
        co_await openWebSocket(h, hostAt(p));
        std::string hj = hostJoin(firstRoom + p);
        co_await net::async_write(h.socket, net::buffer(hj), use_awaitable);
        co_await readUntilMessage(h, "\"resume-token\"");
        co_await openWebSocket(c, controllerAt(p));
        std::string cj = controllerJoin(firstRoom + p);
        auto t0 = Clock::now();
        co_await net::async_write(c.socket, net::buffer(cj), use_awaitable);
        co_await readUntilMessage(c, "\"peer-joined\"");
        if (pairMs) {
            pairMs->push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        }
        co_await readUntilMessage(h, "\"peer-joined\"");
    });
}

void closeAll(std::initializer_list<Conns*> lists) {
    for (auto* list : lists) {
        for (auto& c : *list) {
            boost::system::error_code ignored;
            c->socket.close(ignored);
        }
        list->clear();
    }
}

// Script runs Redis has counted so far (EVALSHA and EVAL).
long scriptRuns(const quorvel::test::RedisServer& redis) {
    const std::string stats = redis.command("INFO commandstats");
    long total = 0;
    for (const char* name : {"cmdstat_evalsha:calls=", "cmdstat_eval:calls="}) {
        if (auto at = stats.find(name); at != std::string::npos) {
            total += std::strtol(stats.c_str() + at + std::strlen(name), nullptr, 10);
        }
    }
    return total;
}

double perSecond(double count, double seconds) {
    return seconds > 0 ? count / seconds : 0.0;
}

// Three nodes on one redis-server, every pair's host and controller on two different nodes,
// against one node without Redis relaying for as many pairs with the same messages. Pairing
// is timed one pair at a time (the controller's join to its "peer-joined"); then reference
// and cluster relay in turns, the first of each turn alternating, so that a change in the
// machine's load meets both alike.
void compareCluster(int pairs, double seconds, int rounds, std::vector<std::string> args) {
    quorvel::test::SignalServer::Options single;
    single.iceServers.reset();
    single.extraArgs = args;
    quorvel::test::SignalServer reference(single);

    quorvel::test::RedisServer redis;
    std::vector<std::unique_ptr<quorvel::test::SignalServer>> nodes;
    std::vector<tcp::endpoint> eps;
    for (int i = 0; i < 3; ++i) {
        quorvel::test::SignalServer::Options o = single;
        o.extraArgs.insert(o.extraArgs.end(), {"--redis", redis.url()});
        nodes.push_back(std::make_unique<quorvel::test::SignalServer>(o));
        eps.emplace_back(net::ip::make_address("127.0.0.1"), nodes.back()->port());
    }
    net::io_context ioc{1};
    constexpr int kReferenceRoom = 600000000;
    constexpr int kClusterRoom = 400000000;
    Conns refHosts, refControllers, hosts, controllers;
    const tcp::endpoint refEp(net::ip::make_address("127.0.0.1"), reference.port());
    auto atReference = [&](int) { return refEp; };
    openPairs(ioc, refHosts, refControllers, pairs, kReferenceRoom, atReference, atReference,
              nullptr);
    std::vector<double> pairMs;
    openPairs(
        ioc, hosts, controllers, pairs, kClusterRoom, [&](int p) { return eps[p % 3]; },
        [&](int p) { return eps[(p + 1) % 3]; }, &pairMs);
    std::sort(pairMs.begin(), pairMs.end());
    bench("cluster_pair_ms", "%.2f", pairMs[pairMs.size() / 2], "ms");

    std::vector<pid_t> clusterPids;
    for (auto& n : nodes) clusterPids.push_back(n->pid());
    clusterPids.push_back(redis.pid());  // last: not a node
    double refCount = 0, refTime = 0, clusterCount = 0, clusterTime = 0;
    Cpu refCpu, nodeCpu, redisCpu;
    long scripts = 0;
    for (int round = 0; round < rounds; ++round) {
        RelayResult ref, cl;
        auto runReference = [&] {
            ref = measureRelay(ioc, refHosts, refControllers, kReferenceRoom, seconds,
                               {reference.pid()});
        };
        auto runCluster = [&] {
            const long scriptsFrom = scriptRuns(redis);
            cl = measureRelay(ioc, hosts, controllers, kClusterRoom, seconds, clusterPids);
            scripts += scriptRuns(redis) - scriptsFrom;
        };
        if (round % 2 == 0) {
            runReference();
            runCluster();
        } else {
            runCluster();
            runReference();
        }
        const Cpu r = ref.sum(), n = cl.sum(0, 3), d = cl.sum(3);
        std::fprintf(
            stderr,
            "bench_signal: turn %d (load %s): reference %.0f msg/s, %.0f per CPU s "
            "(user %.2f s, system %.2f s); cluster %.0f msg/s, %.0f per node CPU s "
            "(nodes user %.2f s, system %.2f s; redis-server user %.2f s, system "
            "%.2f s); ratio %.2f\n",
            round + 1, loadAverage().c_str(), perSecond(ref.counted, ref.interval),
            perSecond(ref.counted, r.total()), r.user, r.sys, perSecond(cl.counted, cl.interval),
            perSecond(cl.counted, n.total()), n.user, n.sys, d.user, d.sys,
            perSecond(cl.counted, n.total()) / std::max(1e-9, perSecond(ref.counted, r.total())));
        refCount += ref.counted;
        refTime += ref.interval;
        refCpu += r;
        clusterCount += cl.counted;
        clusterTime += cl.interval;
        nodeCpu += n;
        redisCpu += d;
    }
    // Script runs include the 0.5 s of settling before each count starts: an upper bound.
    std::fprintf(
        stderr,
        "bench_signal: %.1f relayed messages per script run in Redis at most; the "
        "cluster used %.0f %% of a core in the three nodes and %.0f %% in "
        "redis-server, the reference %.0f %% in its node\n",
        scripts > 0 ? clusterCount * (clusterTime + 0.5 * rounds) / clusterTime / scripts : 0.0,
        100.0 * nodeCpu.total() / clusterTime, 100.0 * redisCpu.total() / clusterTime,
        100.0 * refCpu.total() / refTime);
    const double refPerCpu = perSecond(refCount, refCpu.total());
    const double nodePerCpu = perSecond(clusterCount, nodeCpu.total());
    const double allPerCpu = perSecond(clusterCount, nodeCpu.total() + redisCpu.total());
    bench("single_relay_msgs_per_cpu_s", "%.0f", refPerCpu, "msg/s");
    bench("cluster_relay_msgs_per_s", "%.0f", perSecond(clusterCount, clusterTime), "msg/s");
    bench("cluster_relay_msgs_per_node_cpu_s", "%.0f", nodePerCpu, "msg/s");
    bench("cluster_relay_vs_single_per_cpu", "%.2f", refPerCpu > 0 ? nodePerCpu / refPerCpu : 0.0,
          "ratio");
    auto perMessage = [](const char* who, const Cpu& c, double count) {
        count = std::max(count, 1.0);
        std::fprintf(stderr, "bench_signal: %s per relayed message: %.1f us user, %.1f us system\n",
                     who, 1e6 * c.user / count, 1e6 * c.sys / count);
    };
    perMessage("reference node", refCpu, refCount);
    perMessage("cluster nodes", nodeCpu, clusterCount);
    perMessage("redis-server", redisCpu, clusterCount);
    bench("cluster_relay_vs_single_per_cpu_with_redis", "%.2f",
          refPerCpu > 0 ? allPerCpu / refPerCpu : 0.0, "ratio");
    closeAll({&refHosts, &refControllers, &hosts, &controllers});
}

// A scripted code guesser against the default join limit: `count` controller joins to
// different codes sent at once from one address; the rate is the joins answered past those
// answered at once, over the time until the last answer.
void measureGuessing(int count) {
    quorvel::test::SignalServer::Options o;
    o.iceServers.reset();
    o.extraArgs = {"--join-rate", "10", "--join-burst", "5", "--join-max-wait", "60"};
    quorvel::test::SignalServer server(o);
    const tcp::endpoint ep(net::ip::make_address("127.0.0.1"), server.port());
    net::io_context ioc{1};
    std::vector<std::unique_ptr<Conn>> guessers;
    for (int i = 0; i < count; ++i) {
        guessers.push_back(std::make_unique<Conn>(Conn{tcp::socket(ioc), {}}));
    }
    std::vector<double> answeredAt;
    Clock::time_point t0;
    int opened = 0;
    runAll(ioc, count, count, [&](int i) -> awaitable<void> {
        co_await openWebSocket(*guessers[i], ep);
        if (++opened == count) t0 = Clock::now();
        while (opened < count) {
            net::steady_timer t(ioc, std::chrono::milliseconds(1));
            co_await t.async_wait(use_awaitable);
        }
        std::string join = controllerJoin(500000000 + i);
        co_await net::async_write(guessers[i]->socket, net::buffer(join), use_awaitable);
        co_await readUntilMessage(*guessers[i], "\"resume-token\"");
        answeredAt.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    });
    std::sort(answeredAt.begin(), answeredAt.end());
    int atOnce = 0;
    for (double t : answeredAt) atOnce += t < 1.0;
    const int held = static_cast<int>(answeredAt.size()) - atOnce;
    const double last = answeredAt.empty() ? 0.0 : answeredAt.back();
    std::fprintf(stderr, "bench_signal: guesser got %d answers at once, %d more within %.1f s\n",
                 atOnce, held, last);
    bench("join_guesses_per_min", "%.1f", held > 0 && last > 0 ? 60.0 * held / last : 0.0,
          "codes/min");
    for (auto& c : guessers) {
        boost::system::error_code ignored;
        c->socket.close(ignored);
    }
}

int envOr(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    int connections = envOr("QUORVEL_BENCH_SIGNAL_CONNECTIONS", 10000);
    int pairs = 100;
    double seconds = 3.0;
    int clusterPairs = 1000;
    int rounds = 3;
    int guesses = 9;  // 5 at once, then 4 at the default 10 a minute: about 24 s
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--connections") connections = std::atoi(argv[i + 1]);
        if (a == "--pairs") pairs = std::atoi(argv[i + 1]);
        if (a == "--seconds") seconds = std::atof(argv[i + 1]);
        if (a == "--cluster-pairs") clusterPairs = std::atoi(argv[i + 1]);
        if (a == "--guesses") guesses = std::atoi(argv[i + 1]);
        if (a == "--rounds") rounds = std::max(1, std::atoi(argv[i + 1]));
    }

    // Both this process and the server (which inherits the limit and raises it again) need
    // a descriptor per connection.
    rlimit rl{};
    getrlimit(RLIMIT_NOFILE, &rl);
    rl.rlim_cur = rl.rlim_max;
    setrlimit(RLIMIT_NOFILE, &rl);
    const int warmup = 100;
    const long room = static_cast<long>(rl.rlim_cur) - 2 * pairs - warmup - 64;
    if (connections > room) {
        std::fprintf(stderr, "bench_signal: descriptor limit %ld allows %ld idle connections\n",
                     static_cast<long>(rl.rlim_cur), room);
        connections = static_cast<int>(room);
    }

    quorvel::test::SignalServer::Options options;
    options.iceServers.reset();  // one answer per join: the resume token
    const std::string maxConnections =
        std::to_string(std::max(connections, 2 * clusterPairs) + 2 * pairs + 1000);
    options.extraArgs = {"--max-connections-per-address", maxConnections, "--max-connections",
                         maxConnections, "--max-messages-per-second", "0", "--join-timeout", "300",
                         // The pairs never consent: the run must not outlast their approval.
                         "--approval-timeout", "3600", "--idle-timeout", "300"};
    quorvel::test::SignalServer server(options);
    const tcp::endpoint ep(net::ip::make_address("127.0.0.1"), server.port());
    net::io_context ioc{1};

    // Idle connections: each joined as the host of its own room and then left alone.
    std::vector<std::unique_ptr<Conn>> idle;
    auto openIdle = [&](int count, int firstRoom) {
        for (int i = 0; i < count; ++i)
            idle.push_back(std::make_unique<Conn>(Conn{tcp::socket(ioc), {}}));
        std::size_t base = idle.size() - count;
        runAll(ioc, count, 200, [&, base, firstRoom](int i) -> awaitable<void> {
            Conn& c = *idle[base + i];
            co_await openWebSocket(c, ep);
            std::string join = hostJoin(firstRoom + i);
            co_await net::async_write(c.socket, net::buffer(join), use_awaitable);
            co_await readUntilMessage(c, "\"resume-token\"");
        });
    };
    auto t0 = Clock::now();
    openIdle(warmup, 100000000);
    const long before = residentKib(server.pid());
    openIdle(connections, 200000000);
    const long after = residentKib(server.pid());
    double setup = std::chrono::duration<double>(Clock::now() - t0).count();
    std::fprintf(stderr, "bench_signal: %d idle connections in %.1f s; server RSS %ld -> %ld KiB\n",
                 connections, setup, before, after);
    bench("idle_conn_kib", "%.2f", connections > 0 ? double(after - before) / connections : 0.0,
          "KiB");

    // Relay: in each pair the controller streams ICE candidates to the host, at most
    // `window` unanswered, in batches written with one call.
    Conns hosts, controllers;
    auto atServer = [&](int) { return ep; };
    openPairs(ioc, hosts, controllers, pairs, 300000000, atServer, atServer, nullptr);
    RelayResult single = measureRelay(ioc, hosts, controllers, 300000000, seconds, {server.pid()});
    // The machine is shared: how much of a core the server got says how to read the rate.
    const Cpu used = single.sum();
    std::fprintf(stderr,
                 "bench_signal: relay used %.0f %% of a core in the server (user %.2f s, "
                 "system %.2f s)\n",
                 100.0 * used.total() / single.interval, used.user, used.sys);
    bench("relay_msgs_per_s", "%.0f", perSecond(single.counted, single.interval), "msg/s");
    bench("relay_msgs_per_cpu_s", "%.0f", perSecond(single.counted, used.total()), "msg/s");

    // Close everything before stopping the server so its shutdown has nothing to wait for;
    // the cluster comparison starts its own reference node, free of the idle connections.
    closeAll({&idle, &hosts, &controllers});
    server.stop();

    if (clusterPairs > 0) compareCluster(clusterPairs, seconds, rounds, options.extraArgs);
    if (guesses > 0) measureGuessing(guesses);
    return 0;
}
