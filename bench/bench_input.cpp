// Remote pointer latency, as a session carries it: two real SessionControllers (host and
// controller, each with its own container and database) meet through a real quorvel-signal on
// 127.0.0.1, the host grants Full Control, and the controller's sendControllerInputEvent() sends
// a move that the host's controller receives, gates and injects through quorvel_native; an X
// client window on the host display records when the motion reaches it. Everything runs in this
// process over loopback, on an Xvfb of the benchmark's own (the host also shares that screen, as
// in a real session).
//   input_latency_median_ms, input_latency_p95_ms   sendControllerInputEvent() to MotionNotify
//
// The watching client reads its connection on a thread of its own so that the time it sees an
// event does not depend on the Qt event loop, which the peers and the host need.

#include <QGuiApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "app/support/wait.h"
#include "models/remote_input_event.h"
#include "models/session_state.h"
#include "providers/app_container.h"
#include "providers/session_controller.h"
#include "support/signal_server.h"
#include "support/x11_input_observer.h"
#include "support/xvfb.h"
#include "webrtc_test_support.h"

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

// One side of the session: its own data folder, container and controller; peers on loopback
// with no ICE server, so nothing leaves the machine.
struct Side {
    explicit Side(const QUrl& url) {
        auto options = std::make_shared<SessionControllerOptions>();
        options->signalingUrl = url;
        options->makePeer = [](std::optional<QList<QVariantMap>> ice) {
            return std::make_unique<WebRtcPeer>(ice.value_or(QList<QVariantMap>{}),
                                                WebRtcPeer::NetworkScope::loopbackOnly);
        };
        container = std::make_unique<AppContainer>(AppContainer::Options{
            dir.path() + QStringLiteral("/data"), dir.path() + QStringLiteral("/legacy"), options});
        controller = container->sessionController();
    }
    SessionStatus status() const { return container->session()->state().status(); }

    QTemporaryDir dir;
    std::unique_ptr<AppContainer> container;
    SessionController* controller = nullptr;
};

// Everything that talks to the X server, ended before the server is.
int measure(int argc, char** argv) {
    QGuiApplication app(argc, argv);

    test::X11InputObserver observer;
    if (!observer.ok()) {
        std::fprintf(stderr, "bench_input: cannot open the X display\n");
        return 1;
    }

    test::SignalServer::Options serverOptions;
    serverOptions.extraArgs = {"--grace-period", "0"};
    test::SignalServer server(serverOptions);
    const QUrl url(QString::fromStdString(server.wsUrl()));
    // Never released: a side's database work may still be in flight when the run ends, and
    // the process ends right after.
    auto* host = new Side(url);
    auto* controller = new Side(url);
    const QString code = test::wait(host->controller->hostSession());
    test::wait(controller->controller->joinSession(code));
    if (!testing::waitUntil([&] { return host->status() == SessionStatus::awaitingConsent; },
                            20s)) {
        std::fprintf(stderr, "bench_input: the controller's request did not reach the host\n");
        return 1;
    }
    test::wait(host->controller->hostGrantConsent(AccessMode::fullControl));
    if (!testing::waitUntil(
            [&] {
                return host->status() == SessionStatus::connected &&
                       controller->status() == SessionStatus::connected &&
                       host->controller->inputTransportReady() &&
                       controller->controller->inputTransportReady();
            },
            30s)) {
        std::fprintf(stderr, "bench_input: the session did not connect\n");
        return 1;
    }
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
        controller->controller->sendControllerInputEvent(
            RemoteInputEvent::mouseMove(target.first, target.second));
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
    controller->controller->dispose();
    host->controller->dispose();

    std::printf("BENCH input_latency_median_ms %.3f ms\n", percentile(latencies, 0.5));
    std::printf("BENCH input_latency_p95_ms %.3f ms\n", percentile(latencies, 0.95));
    std::printf("# %zu samples, %d moves lost\n", latencies.size(), lost);
    return latencies.empty() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    quorvel::test::XvfbDisplay xvfb("1920x1080x24");
    if (xvfb.name().empty()) {
        std::fprintf(stderr, "bench_input: Xvfb did not start\n");
        return 1;
    }
    quorvel::test::ScopedDisplay display(xvfb.name());
    // No sound server and no session bus are needed: the peers carry only data here, and
    // keep-awake requests fail quietly.
    qputenv("PULSE_SERVER", "unix:/nonexistent/quorvel-no-pulse");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/quorvel-no-bus");
    // The Qt side draws nothing; only the native library and the watcher use the display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const int rc = measure(argc, argv);
    std::fflush(stdout);
    xvfb.stop();
    // quorvel_native keeps its display connection for the life of the process; closing it in
    // the exit handlers, after the server has gone, would make Xlib end the process with an
    // I/O error. Nothing is left to clean up here.
    std::_Exit(rc);
}
