// quorvel-signal: the signaling and presence server.
//
// Threads: one, the io_context's (main thread). Every connection still has its own strand,
// and the shared state (rooms, limits, bindings) is locked, so more io threads could be
// added without changing the sessions.
#include "binding_store.h"
#include "config.h"
#include "connection_limits.h"
#include "listener.h"
#include "log.h"
#include "redis_rooms.h"
#include "rooms.h"
#include "server_context.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

namespace net = boost::asio;
using namespace quorvel::signal;

namespace {

// Every connection is a descriptor; allow as many as the hard limit does.
void raiseDescriptorLimit() {
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

std::unique_ptr<net::ssl::context> makeTls(const Config& config, std::string& error) {
    auto ctx = std::make_unique<net::ssl::context>(net::ssl::context::tls_server);
    ctx->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                     net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                     net::ssl::context::no_tlsv1_1 | net::ssl::context::single_dh_use);
    // Idle connections then hold no TLS record buffers (about 34 KiB each otherwise).
    SSL_CTX_set_mode(ctx->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    boost::system::error_code ec;
    ctx->use_certificate_chain_file(config.certFile, ec);
    if (ec) {
        error = "cannot load certificate " + config.certFile + ": " + ec.message();
        return nullptr;
    }
    ctx->use_private_key_file(config.keyFile, net::ssl::context::pem, ec);
    if (ec) {
        error = "cannot load key " + config.keyFile + ": " + ec.message();
        return nullptr;
    }
    return ctx;
}

}  // namespace

int main(int argc, char** argv) {
    ParseResult parsed = parseConfig(argc, argv);
    if (parsed.status == ParseResult::Status::help) {
        std::fputs(parsed.message.c_str(), stdout);
        return 0;
    }
    if (parsed.status == ParseResult::Status::error) {
        std::fprintf(stderr, "quorvel-signal: %s\n", parsed.message.c_str());
        return 2;
    }
    const Config& config = parsed.config;
    std::signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();

    boost::system::error_code ec;
    net::ip::address address = net::ip::make_address(config.listen, ec);
    if (ec) {
        std::fprintf(stderr, "quorvel-signal: --listen needs an IP address\n");
        return 2;
    }
    std::string error;
    std::unique_ptr<net::ssl::context> tls;
    if (config.tls() && !(tls = makeTls(config, error))) {
        logLine(error);
        return 1;
    }
    // One node alone keeps its bindings in the state file; a cluster keeps them in Redis.
    std::unique_ptr<BindingStore> store;
    std::optional<RedisEndpoint> redis;
    if (config.clustered()) {
        redis = parseRedisUrl(config.redisUrl);
        if (!redis) {
            std::fprintf(stderr,
                         "quorvel-signal: --redis needs redis://[:PASSWORD@]HOST[:PORT][/DB]\n");
            return 2;
        }
    } else {
        store = BindingStore::open(config.statePath, config.bindingTtl, error);
        if (!store) {
            logLine(error);
            return 1;
        }
        store->purgeExpired(BindingStore::nowMs());
    }

    // Declaration order is destruction order in reverse: `limits` and `ctx` outlive the
    // io_context (sessions it still holds are destroyed with it), while the rooms, whose
    // timers belong to the io_context, are reset explicitly before it.
    ConnectionLimits limits(config);
    ServerContext ctx{config, nullptr, limits};
    std::unique_ptr<Rooms> rooms;
    net::io_context ioc{1};
    if (redis) {
        auto clustered = std::make_unique<RedisRooms>(ioc.get_executor(), config, *redis);
        std::optional<std::string> started;
        clustered->start([&](std::string e) { started = std::move(e); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!started && std::chrono::steady_clock::now() < deadline) {
            ioc.run_one_for(std::chrono::milliseconds(100));
        }
        if (!started || !started->empty()) {
            logLine(started ? *started : "Redis did not answer within 15 s");
            return 1;
        }
        logLine("cluster node " + clustered->nodeId() + " on Redis " + redis->host + ":" +
                std::to_string(redis->port));
        rooms = std::move(clustered);
    } else {
        rooms = std::make_unique<MemoryRooms>(ioc.get_executor(), config, *store);
    }
    ctx.rooms = rooms.get();

    auto listener = std::make_shared<Listener>(ioc, ctx, tls.get());
    if (!listener->open({address, config.port}, error)) {
        logLine(error);
        return 1;
    }
    auto local = listener->localEndpoint();
    // The one line on stdout: scripts and tests read the port from it.
    std::printf(address.is_v6() ? "listening on [%s]:%u\n" : "listening on %s:%u\n",
                local.address().to_string().c_str(), static_cast<unsigned>(local.port()));
    std::fflush(stdout);
    logLine(std::string(tls ? "TLS" : "plain") + " on port " + std::to_string(local.port()));
    listener->run();

    // Bindings unused for the time-to-live are forgotten hourly (and checked on every claim).
    net::steady_timer purge(ioc);
    std::function<void()> schedulePurge = [&] {
        purge.expires_after(std::chrono::hours(1));
        purge.async_wait([&](boost::system::error_code ec) {
            if (ec) return;
            store->purgeExpired(BindingStore::nowMs());
            schedulePurge();
        });
    };
    if (store) schedulePurge();  // Redis expires bindings by itself

    // SIGTERM/SIGINT: stop accepting, close every connection with "going away", and leave
    // once they are gone or after five seconds.
    net::signal_set signals(ioc, SIGTERM, SIGINT);
    net::steady_timer drain(ioc);
    auto deadline = std::chrono::steady_clock::now();
    std::function<void()> waitDrained = [&] {
        if ((limits.openCount() == 0 && rooms->drained()) ||
            std::chrono::steady_clock::now() > deadline) {
            ioc.stop();
            return;
        }
        drain.expires_after(std::chrono::milliseconds(20));
        drain.async_wait([&](boost::system::error_code ec) {
            if (!ec) waitDrained();
        });
    };
    signals.async_wait([&](boost::system::error_code ec, int) {
        if (ec) return;
        logLine("shutting down");
        listener->stop();
        purge.cancel();
        rooms->shutdown();
        limits.shutdownAll();
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        waitDrained();
    });

    ioc.run();
    rooms.reset();
    logLine("stopped");
    return 0;
}
