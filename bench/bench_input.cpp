// Remote pointer latency, as a session carries it: the controller's RemoteInputTransport sends a
// move on "fast", the host's transport receives it and the injection binding moves the pointer
// through quorvel_native; an X client window on the host display records when the motion
// reaches it. Both peers run in this process over loopback, on an Xvfb of the benchmark's own.
//   input_latency_median_ms, input_latency_p95_ms   send() to MotionNotify seen by the client
//
// The watching client reads its connection on a thread of its own so that the time it sees an
// event does not depend on the Qt event loop, which the peers and the host need.

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "capture_xvfb.h"
#include "models/remote_input_event.h"
#include "services/input/host_input_injection.h"
#include "services/input/remote_input_transport.h"
#include "services/native/input_bindings.h"
#include "services/native/native_library_loader.h"
#include "webrtc_test_support.h"
#include "x11_input_observer.h"

using namespace quorvel;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWarmUp = 30;
constexpr int kSamples = 1000;

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// The spot of move i: unique, so every move really moves the pointer.
std::pair<int, int> spot(int i) {
    return {100 + (i % 1000), 100 + (i / 1000) * 3};
}

// Everything that talks to the X server, ended before the server is.
int measure(int argc, char** argv) {
    QCoreApplication app(argc, argv);

    test::X11InputObserver observer;
    if (!observer.ok()) {
        std::fprintf(stderr, "bench_input: cannot open the X display\n");
        return 1;
    }

    NativeLibraryLoader loader;
    HostInputInjection injection(loader);
    if (!injection.injector()) {
        std::fprintf(stderr, "bench_input: quorvel_native not found beside the benchmark\n");
        return 1;
    }
    injection.setMonitorOrigin(0, 0);
    injection.applyMode(AccessMode::fullControl);

    testing::PeerPair peers;
    RemoteInputTransport controller(peers.controller.get());
    RemoteInputTransport host(peers.host.get());
    QObject::connect(&host, &RemoteInputTransport::received, &host,
                     [&injection](const RemoteInputEvent& e) { injection.inject(e); });
    peers.connect();
    observer.discardPending();

    // The watcher: the time each expected motion reaches the client.
    std::mutex mutex;  // guards expected and seenAt
    std::pair<int, int> expected{-1, -1};
    std::optional<Clock::time_point> seenAt;
    std::atomic<bool> stop{false};
    std::thread watcher([&] {
        while (!stop.load()) {
            auto s = observer.next(
                [&](const test::SeenInput& e) {
                    if (e.kind != test::SeenInput::motion) return false;
                    std::lock_guard lock(mutex);
                    return e.rootX == expected.first && e.rootY == expected.second;
                },
                50ms);
            if (s) {
                std::lock_guard lock(mutex);
                seenAt = s->seenAt;
            }
        }
    });

    std::vector<double> latencies;
    int lost = 0;
    for (int i = 0; i < kWarmUp + kSamples; ++i) {
        const auto target = spot(i);
        {
            std::lock_guard lock(mutex);
            expected = target;
            seenAt.reset();
        }
        const auto sentAt = Clock::now();
        controller.send(RemoteInputEvent::mouseMove(target.first, target.second));
        const bool seen = testing::waitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return seenAt.has_value();
            },
            2000ms);
        if (!seen) {
            ++lost;  // "fast" does not retransmit; a lost move is not a latency
            continue;
        }
        if (i < kWarmUp) continue;
        std::lock_guard lock(mutex);
        latencies.push_back(std::chrono::duration<double, std::milli>(*seenAt - sentAt).count());
    }
    stop = true;
    watcher.join();
    injection.teardown();

    std::printf("BENCH input_latency_median_ms %.3f ms\n", percentile(latencies, 0.5));
    std::printf("BENCH input_latency_p95_ms %.3f ms\n", percentile(latencies, 0.95));
    std::printf("# %zu samples, %d moves lost\n", latencies.size(), lost);
    return latencies.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    native::test::OwnXvfb xvfb("1920x1080x24");
    if (xvfb.display().empty()) {
        std::fprintf(stderr, "bench_input: Xvfb did not start\n");
        return 1;
    }
    native::test::ScopedDisplay display(xvfb.display());
    // No sound server is needed: the peers carry only data here.
    qputenv("PULSE_SERVER", "unix:/nonexistent/quorvel-no-pulse");
    const int rc = measure(argc, argv);
    std::fflush(stdout);
    xvfb.stop();
    // quorvel_native keeps its display connection for the life of the process; closing it in
    // the exit handlers, after the server has gone, would make Xlib end the process with an
    // I/O error. Nothing is left to clean up here.
    std::_Exit(rc);
}
