// bench_signal: starts its own quorvel-signal (plain, loopback) and measures
//   BENCH idle_conn_kib     the server's resident memory per idle joined host connection
//   BENCH relay_msgs_per_s  messages relayed per second between 100 connected pairs
//
//   BENCH cluster_pair_ms   three nodes on Redis: a controller's join to "peer-joined" (median)
//   BENCH cluster_relay_msgs_per_s  the same relay over three nodes, 1,000 pairs each spanning
//                           two nodes; also per CPU second of the nodes, and its ratio to the
//                           single node's rate per CPU second
//
// Options (or environment): --connections N (QUORVEL_BENCH_SIGNAL_CONNECTIONS, default
// 10000), --pairs N (default 100), --seconds S (relay measurement, default 3),
// --cluster-pairs N (default 1000; 0 skips the cluster), --guesses N (default 9; 0 skips).
//
//   BENCH join_guesses_per_min  a scripted guesser's codes per minute past its burst under
//                           the default join limit (10 a minute after 5)
//
// The client side speaks WebSocket by hand (masked frames with a zero key, batched
// writes) so that it costs the shared CPU far less than the server it measures.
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

// utime + stime of a process, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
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
    double cpu = 0;  // CPU seconds of the measured processes
    double perCpuSecond() const { return cpu > 0 ? counted / cpu : 0.0; }
};

// In each pair the controller streams ICE candidates to the host, at most `window`
// unanswered, in batches written with one call; counts what arrives in `seconds` after 0.5 s
// to settle, and the CPU time `pids` spent meanwhile.
RelayResult measureRelay(net::io_context& ioc, std::vector<std::unique_ptr<Conn>>& hosts,
                         std::vector<std::unique_ptr<Conn>>& controllers, int firstRoom,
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
    auto receiver = [&](int p) -> awaitable<void> {
        Conn& h = *hosts[p];
        while (!stop) {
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
    for (int p = 0; p < pairs; ++p) {
        auto rethrow = [](std::exception_ptr e) {
            if (e) std::rethrow_exception(e);
        };
        net::co_spawn(ioc, sender(p), rethrow);
        net::co_spawn(ioc, receiver(p), rethrow);
    }
    // 0.5 s to settle, then the measured interval.
    net::steady_timer phase(ioc);
    Clock::time_point measuredFrom, measuredTo;
    double serverCpuFrom = 0, serverCpuTo = 0;
    // Named: a coroutine lambda's captures live in the lambda object, which must outlive it.
    auto phases = [&]() -> awaitable<void> {
        phase.expires_after(std::chrono::milliseconds(500));
        co_await phase.async_wait(use_awaitable);
        counting = true;
        measuredFrom = Clock::now();
        for (pid_t pid : pids) serverCpuFrom += cpuSeconds(pid);
        phase.expires_after(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
        co_await phase.async_wait(use_awaitable);
        counting = false;
        measuredTo = Clock::now();
        for (pid_t pid : pids) serverCpuTo += cpuSeconds(pid);
        stop = true;
        ioc.stop();
    };
    net::co_spawn(ioc, phases(), net::detached);
    ioc.restart();
    ioc.run();
    RelayResult r;
    r.counted = counted;
    r.interval = std::chrono::duration<double>(measuredTo - measuredFrom).count();
    r.cpu = serverCpuTo - serverCpuFrom;
    return r;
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

// Three nodes on one redis-server; every pair's host and controller are on two different
// nodes. Pairing is timed one pair at a time (the controller's join to its "peer-joined"),
// then all pairs relay as in the single-node measurement.
void measureCluster(int pairs, double seconds, const RelayResult& single,
                    std::vector<std::string> extraArgs) {
    quorvel::test::RedisServer redis;
    std::vector<std::unique_ptr<quorvel::test::SignalServer>> nodes;
    std::vector<tcp::endpoint> eps;
    std::vector<pid_t> pids{redis.pid()};
    for (int i = 0; i < 3; ++i) {
        quorvel::test::SignalServer::Options o;
        o.iceServers.reset();
        o.extraArgs = extraArgs;
        o.extraArgs.insert(o.extraArgs.end(), {"--redis", redis.url()});
        nodes.push_back(std::make_unique<quorvel::test::SignalServer>(o));
        eps.emplace_back(net::ip::make_address("127.0.0.1"), nodes.back()->port());
    }
    net::io_context ioc{1};
    std::vector<std::unique_ptr<Conn>> hosts, controllers;
    for (int p = 0; p < pairs; ++p) {
        hosts.push_back(std::make_unique<Conn>(Conn{tcp::socket(ioc), {}}));
        controllers.push_back(std::make_unique<Conn>(Conn{tcp::socket(ioc), {}}));
    }
    constexpr int kFirstRoom = 400000000;
    std::vector<double> pairMs;
    runAll(ioc, pairs, 1, [&](int p) -> awaitable<void> {
        Conn& h = *hosts[p];
        Conn& c = *controllers[p];
        co_await openWebSocket(h, eps[p % 3]);
        std::string hj = hostJoin(kFirstRoom + p);
        co_await net::async_write(h.socket, net::buffer(hj), use_awaitable);
        co_await readUntilMessage(h, "\"resume-token\"");
        co_await openWebSocket(c, eps[(p + 1) % 3]);
        std::string cj = controllerJoin(kFirstRoom + p);
        auto t0 = Clock::now();
        co_await net::async_write(c.socket, net::buffer(cj), use_awaitable);
        co_await readUntilMessage(c, "\"peer-joined\"");
        pairMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        co_await readUntilMessage(h, "\"peer-joined\"");
    });
    std::sort(pairMs.begin(), pairMs.end());
    std::printf("BENCH cluster_pair_ms %.2f ms\n", pairMs[pairMs.size() / 2]);
    std::fflush(stdout);

    std::vector<pid_t> nodePids;
    for (auto& n : nodes) nodePids.push_back(n->pid());
    const double redisFrom = cpuSeconds(redis.pid());
    const long scriptsFrom = scriptRuns(redis);
    RelayResult r = measureRelay(ioc, hosts, controllers, kFirstRoom, seconds, nodePids);
    const double redisCpu = cpuSeconds(redis.pid()) - redisFrom;
    const long scripts = scriptRuns(redis) - scriptsFrom;
    // Includes the 0.5 s of settling before the count starts: an upper bound.
    std::fprintf(stderr, "bench_signal: %.1f relayed messages per script run in Redis at most\n",
                 scripts > 0 ? double(r.counted) * (r.interval + 0.5) / r.interval / scripts : 0.0);
    std::fprintf(
        stderr,
        "bench_signal: cluster relay used %.0f %% of a core in the three nodes and %.0f "
        "%% in Redis; %.0f msg per node CPU second = %.0f %% of the single node's\n",
        100.0 * r.cpu / r.interval, 100.0 * redisCpu / r.interval, r.perCpuSecond(),
        single.perCpuSecond() > 0 ? 100.0 * r.perCpuSecond() / single.perCpuSecond() : 0.0);
    std::printf("BENCH cluster_relay_msgs_per_s %.0f msg/s\n", r.counted / r.interval);
    std::printf("BENCH cluster_relay_msgs_per_node_cpu_s %.0f msg/s\n", r.perCpuSecond());
    std::printf("BENCH cluster_relay_vs_single_per_cpu %.2f ratio\n",
                single.perCpuSecond() > 0 ? r.perCpuSecond() / single.perCpuSecond() : 0.0);
    std::fflush(stdout);
    for (auto* list : {&hosts, &controllers}) {
        for (auto& c : *list) {
            boost::system::error_code ignored;
            c->socket.close(ignored);
        }
    }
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
    std::printf("BENCH join_guesses_per_min %.1f codes/min\n",
                held > 0 && last > 0 ? 60.0 * held / last : 0.0);
    std::fflush(stdout);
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
    int guesses = 9;  // 5 at once, then 4 at the default 10 a minute: about 24 s
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--connections") connections = std::atoi(argv[i + 1]);
        if (a == "--pairs") pairs = std::atoi(argv[i + 1]);
        if (a == "--seconds") seconds = std::atof(argv[i + 1]);
        if (a == "--cluster-pairs") clusterPairs = std::atoi(argv[i + 1]);
        if (a == "--guesses") guesses = std::atoi(argv[i + 1]);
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
    options.extraArgs = {"--max-connections-per-address",
                         std::to_string(connections + 1000),
                         "--max-connections",
                         std::to_string(connections + 1000),
                         "--max-messages-per-second",
                         "0",
                         "--join-timeout",
                         "300",
                         "--idle-timeout",
                         "300"};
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
    std::printf("BENCH idle_conn_kib %.2f KiB\n",
                connections > 0 ? double(after - before) / connections : 0.0);
    std::fflush(stdout);

    // Relay: in each pair the controller streams ICE candidates to the host, at most
    // `window` unanswered, in batches written with one call.
    std::vector<std::unique_ptr<Conn>> hosts, controllers;
    for (int p = 0; p < pairs; ++p) {
        hosts.push_back(std::make_unique<Conn>(Conn{tcp::socket(ioc), {}}));
        controllers.push_back(std::make_unique<Conn>(Conn{tcp::socket(ioc), {}}));
    }
    runAll(ioc, pairs, 50, [&](int p) -> awaitable<void> {
        Conn& h = *hosts[p];
        Conn& c = *controllers[p];
        co_await openWebSocket(h, ep);
        std::string hj = hostJoin(300000000 + p);
        co_await net::async_write(h.socket, net::buffer(hj), use_awaitable);
        co_await readUntilMessage(h, "\"resume-token\"");
        co_await openWebSocket(c, ep);
        std::string cj = controllerJoin(300000000 + p);
        co_await net::async_write(c.socket, net::buffer(cj), use_awaitable);
        co_await readUntilMessage(c, "\"peer-joined\"");
        co_await readUntilMessage(h, "\"peer-joined\"");
    });

    RelayResult single = measureRelay(ioc, hosts, controllers, 300000000, seconds, {server.pid()});
    // The machine is shared: how much of a core the server got says how to read the rate.
    std::fprintf(stderr,
                 "bench_signal: relay used %.0f %% of a core in the server (%.0f msg per "
                 "server CPU second)\n",
                 100.0 * single.cpu / single.interval, single.perCpuSecond());
    std::printf("BENCH relay_msgs_per_s %.0f msg/s\n", single.counted / single.interval);
    std::fflush(stdout);

    if (clusterPairs > 0) measureCluster(clusterPairs, seconds, single, options.extraArgs);
    if (guesses > 0) measureGuessing(guesses);

    // Close everything before stopping the server so its shutdown has nothing to wait for.
    for (auto* list : {&idle, &hosts, &controllers}) {
        for (auto& c : *list) {
            boost::system::error_code ignored;
            c->socket.close(ignored);
        }
    }
    server.stop();
    return 0;
}
