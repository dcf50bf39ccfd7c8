// bench_e2e_picture: how fast a change on the host's screen becomes visible on the controller's
// screen, through the two real apps, a real server and real X displays. Prints BENCH lines:
//   e2e_latency_median_ms / e2e_latency_p95_ms  a square flips on the host; until the
//                                               controller's display shows it
//   e2e_scroll_fps                              distinct scroll frames the controller shows per s
//   e2e_scroll_lag_median_ms / _max_freeze_ms   age of the shown frame / longest unchanged time
//   e2e_cpu_ms_per_scroll_frame                 host + controller CPU per shown scroll frame
//   e2e_idle_cpu_pct_host / _controller         10 s of a static session
//   load_average                                the machine's 1-minute load during the run
// and, as comment lines (#), the CPU of each app thread in each phase, the CPU per flip of the
// square, and where a flip's time goes: both apps write their frames' stage times (see
// frame_trace.h), which are matched to each flip in time order.
// QUORVEL_RENDERER (gpu or software) and QSG_RENDER_LOOP in the bench's environment are handed
// to both apps.
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <numeric>
#include <sstream>
#include <thread>
#include <vector>

#include "e2e/harness.h"
#include "e2e/private_network.h"
#include "e2e_picture_x11.h"
#include "process_cpu.h"
#include "support/signal_server.h"

using namespace quorvel::e2e;
namespace qb = quorvel::bench;

namespace {

// Both Xvfb displays, both probe windows and the picture-size check use this size, so the
// controller's picture is accepted only when it reports the host's full width of 1920.
constexpr int kWidth = 1920, kHeight = 1080;

using qb::loadAverage;

// CPU milliseconds (user + system) of each thread of `pid`, keyed by thread name and id.
std::map<std::string, double> threadCpu(pid_t pid) {
    // The key carries the thread id after the last '/', so two threads with the same name stay
    // apart here; printThreads later cuts the id off to merge them by name. Seconds become
    // milliseconds.
    std::map<std::string, double> out;
    for (const qb::ThreadCpu& t : qb::threadsCpu(pid))
        out[t.name + "/" + std::to_string(t.tid)] = t.seconds * 1000.0;
    return out;
}

double total(const std::map<std::string, double>& m) {
    double t = 0;
    for (const auto& [k, v] : m) t += v;
    return t;
}

// Per-thread CPU of one app during a phase, grouped by thread name, busiest first.
void printThreads(const std::string& phase, const std::string& app,
                  const std::map<std::string, double>& before,
                  const std::map<std::string, double>& after, double seconds) {
    // A thread missing from `before` counts with its whole CPU time, as it started during the
    // phase; threads whose time did not grow are skipped.
    std::map<std::string, double> byName;
    for (const auto& [key, ms] : after) {
        const auto it = before.find(key);
        const double d = ms - (it == before.end() ? 0 : it->second);
        if (d <= 0) continue;
        byName[key.substr(0, key.rfind('/'))] += d;
    }
    std::vector<std::pair<std::string, double>> sorted(byName.begin(), byName.end());
    // Busiest name first; only the first eight are printed. The percentage is ms / (seconds × 10),
    // which is ms / (seconds × 1000) × 100: 500 ms over 10 s prints 5.0.
    std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.second > b.second; });
    std::printf("# %s %s threads (%% of a core):", phase.c_str(), app.c_str());
    int shown = 0;
    for (const auto& [name, ms] : sorted) {
        if (++shown > 8) break;
        std::printf(" %s=%.1f", name.c_str(), ms / (seconds * 10.0));
    }
    std::printf("\n");
}

// One app's stage marks, by stage name, in time order (monotonic microseconds).
std::map<std::string, std::vector<long long>> readTrace(const std::string& path) {
    // Each record is a stage name followed by a microsecond count; reading stops at the first pair
    // that does not parse. Every stage's list is then sorted, which the binary searches in
    // firstAfter and lastBefore require.
    std::map<std::string, std::vector<long long>> out;
    std::ifstream in(path);
    std::string name;
    long long us = 0;
    while (in >> name >> us) out[name].push_back(us);
    for (auto& [k, v] : out) std::sort(v.begin(), v.end());
    return out;
}

// The first mark of `stage` at or after `us`.
std::optional<long long> firstAfter(const std::map<std::string, std::vector<long long>>& trace,
                                    const std::string& stage, long long us) {
    const auto it = trace.find(stage);
    if (it == trace.end()) return std::nullopt;
    // lower_bound finds the first mark not below `us`, so a mark equal to `us` is taken.
    const auto at = std::lower_bound(it->second.begin(), it->second.end(), us);
    if (at == it->second.end()) return std::nullopt;
    return *at;
}

// The last mark of `stage` at or before `us`.
std::optional<long long> lastBefore(const std::map<std::string, std::vector<long long>>& trace,
                                    const std::string& stage, long long us) {
    const auto it = trace.find(stage);
    if (it == trace.end()) return std::nullopt;
    // upper_bound points past every mark ≤ `us`; the one before it is the last such mark, and none
    // exists when that is the first element.
    const auto at = std::upper_bound(it->second.begin(), it->second.end(), us);
    if (at == it->second.begin()) return std::nullopt;
    return *std::prev(at);
}

// Flip times are compared with the apps' trace marks in microseconds, so this value and the marks
// must come from the same monotonic clock.
long long monotonicUs(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
}

// Nearest rank: index ceil(p·n) − 1, clamped to the last element. With 40 values, p = 0.95 gives
// index 37 (the 38th smallest) and p = 0.5 gives index 19. An empty list gives NaN, which printf
// shows as nan.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, size_t(std::ceil(p * v.size())) - (p > 0 ? 1 : 0));
    return v[i];
}

// Waits up to 60 s for the item to appear and 30 s for it to be enabled before clicking; any
// timeout or a failed click returns false.
bool press(AppInstance& app, const std::string& name) {
    if (!waitUntil([&] { return app.visible(name); }, 60s)) return false;
    if (!waitUntil([&] { return app.property(name, "enabled") == "true"; }, 30s)) return false;
    return app.clickItem(name);
}

// check() throws this with the failed step's name; main catches it, prints the step with the log
// directory and exits with 1.
struct Fail {
    std::string what;
};
void check(bool ok, const std::string& what) {
    if (!ok) throw Fail{what};
}

}  // namespace

int main() {
    // Without its own network namespace the bench stops here, before any server, display or app is
    // started.
    const PrivateNetwork net = enterPrivateNetwork();
    if (net.status != PrivateNetwork::Status::ready) {
        std::cerr << "bench_e2e_picture needs its own network namespace (root): " << net.detail
                  << "\n";
        return 1;
    }
    TempDir work;
    const std::string logs = artifactDir("bench/e2e_picture");
    // Declared outside the try block so both apps can be stopped on the failure path after the
    // catch. On success they are reset inside the block, before the server and displays go out of
    // scope; on failure those are destroyed first.
    std::unique_ptr<AppInstance> host, controller;
    try {
        quorvel::test::SignalServer::Options so;
        // The server runs with TLS; its CA file is handed to both apps below so they can verify
        // it.
        so.tls = true;
        quorvel::test::SignalServer server(so);
        XvfbDisplay hostDisplay(kWidth, kHeight, logs + "/xvfb-host.log");
        XvfbDisplay controllerDisplay(kWidth, kHeight, logs + "/xvfb-controller.log");
        check(hostDisplay.ok() && controllerDisplay.ok(), "Xvfb did not start");

        AppInstance::Options base;
        // QUORVEL_APP_BINARY in the environment measures another build of the app.
        const char* binary = std::getenv("QUORVEL_APP_BINARY");
        // An unset or empty variable falls back to the binary path compiled into the bench.
        base.binary = binary && *binary ? binary : QUORVEL_APP_BINARY;
        base.workDir = work.path();
        base.logDir = logs;
        base.signalingUrl = server.wsUrl();
        base.caFile = server.caFile();
        // Only non-empty values are forwarded, so an empty variable leaves the apps' own default.
        for (const char* name : {"QUORVEL_RENDERER", "QSG_RENDER_LOOP"})
            if (const char* value = std::getenv(name); value && *value)
                base.env.push_back(std::string(name) + "=" + value);
        // Separate copies, so each app gets its own trace file and display.
        AppInstance::Options h = base, c = base;
        const std::string hostTrace = logs + "/host-trace.txt";
        const std::string controllerTrace = logs + "/controller-trace.txt";
        // Trace files left by an earlier run are removed first, so readTrace only sees marks from
        // these apps.
        std::filesystem::remove(hostTrace);
        std::filesystem::remove(controllerTrace);
        h.env.push_back("QUORVEL_FRAME_TRACE=" + hostTrace);
        c.env.push_back("QUORVEL_FRAME_TRACE=" + controllerTrace);
        h.name = "host";
        h.display = hostDisplay.name();
        c.name = "controller";
        c.display = controllerDisplay.name();
        host = std::make_unique<AppInstance>(h);
        controller = std::make_unique<AppInstance>(c);

        // Share, connect with the code, allow (View Only).
        check(waitUntil([&] { return host->visible("shareButton"); }, 120s), "host home");
        check(waitUntil([&] { return controller->visible("connectButton"); }, 120s),
              "controller home");
        check(press(*host, "shareButton"), "share");
        std::string code;
        // The host's code counts as ready only once the label holds exactly nine digits; anything
        // else keeps the wait going.
        check(waitUntil(
                  [&] {
                      code = host->property("hostCodeLabel", "text").value_or("");
                      return code.size() == 9 &&
                             code.find_first_not_of("0123456789") == std::string::npos;
                  },
                  60s),
              "host code");
        check(press(*controller, "connectButton"), "connect");
        check(waitUntil([&] { return controller->visible("codeField"); }, 30s), "code field");
        check(controller->clickItem("codeField"), "code field click");
        // Typing goes to the focused item, so the code is typed only after the field reports
        // focus.
        check(waitUntil([&] { return controller->focusName() == "codeField"; }, 10s),
              "code field focus");
        check(controller->typeText(code), "type code");
        check(press(*controller, "controllerConnectButton"), "connect button");
        // The host must show the consent dialog before its allow button can be pressed.
        check(waitUntil([&] { return host->property("consentDialog", "opened") == "true"; }, 60s),
              "consent dialog");
        check(press(*host, "consentAllowButton"), "allow");
        check(waitUntil([&] { return controller->visible("sessionScreen"); }, 60s),
              "controller session screen");

        // The probe covers the host's display; the controller shows it.
        qb::PictureProbe probe(hostDisplay.name(), kWidth, kHeight);
        check(probe.ok(), "probe window");
        // The probe window covers the host display, so the controller's picture shows the probe.
        probe.drawStatic(false);
        qb::PixelWatcher watcher(controllerDisplay.name());
        check(watcher.ok(), "watcher (XShm)");

        // Where the picture is on the controller's display.
        std::optional<Rect> view, inner;
        // Retries until the controller reports a picture of the host's width, the view's geometry
        // and a non-empty picture rectangle inside it; all three feed the mapping below.
        check(waitUntil(
                  [&] {
                      const auto size = parsePair(
                          controller->property("remoteFrameView", "pictureSize").value_or(""));
                      view = controller->geometry("remoteFrameView");
                      inner = parseRect(
                          controller->property("remoteFrameView", "pictureRect").value_or(""));
                      return size && size->first == kWidth && view && inner && inner->w > 0;
                  },
                  60s),
              "remote picture");
        // A host point x lands at offX + x × scale on the controller display: a picture shown 960
        // px wide gives scale 0.5, so host x = 1000 maps to offX + 500. squareX/squareY are the
        // square's centre mapped this way.
        const double scale = inner->w / kWidth;
        const double offX = view->x + inner->x, offY = view->y + inner->y;
        const int squareX =
            int(offX + (qb::PictureProbe::kSquareX + qb::PictureProbe::kSquareSide / 2) * scale);
        const int squareY =
            int(offY + (qb::PictureProbe::kSquareY + qb::PictureProbe::kSquareSide / 2) * scale);
        // The first picture of the probe has arrived.
        check(waitUntil(
                  [&] {
                      // The square starts dark, which is why the first flip below turns it white.
                      const auto l = watcher.luminance(squareX, squareY);
                      return l && *l < 40;
                  },
                  30s),
              "probe never shown on the controller");
        std::printf("# picture at %.0f,%.0f scale %.3f\n", offX, offY, scale);
        std::vector<double> loads;
        // The load average is sampled at the start and after each of the three phases; the four
        // samples are averaged at the end.
        loads.push_back(loadAverage());

        auto phaseStart = [&] {
            return std::make_pair(threadCpu(host->pid()), threadCpu(controller->pid()));
        };

        // Idle: a static screen for 10 s after things settle.
        std::this_thread::sleep_for(2s);
        {
            const auto [hb, cb] = phaseStart();
            const auto t0 = Clock::now();
            std::this_thread::sleep_for(10s);
            // The measured length, not the nominal 10 s, is used, so a late wake-up does not
            // inflate the percentage: 150 ms of CPU over 10.0 s prints 1.50 %.
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            const auto ha = threadCpu(host->pid()), ca = threadCpu(controller->pid());
            std::printf("BENCH e2e_idle_cpu_pct_host %.2f %%\n",
                        (total(ha) - total(hb)) / (s * 10.0));
            std::printf("BENCH e2e_idle_cpu_pct_controller %.2f %%\n",
                        (total(ca) - total(cb)) / (s * 10.0));
            printThreads("idle", "host", hb, ha, s);
            printThreads("idle", "controller", cb, ca, s);
            loads.push_back(loadAverage());
        }

        // Latency: the square flips 40 times at uneven gaps.
        {
            const auto [hb, cb] = phaseStart();
            const auto t0 = Clock::now();
            std::vector<double> latencies;
            std::vector<std::pair<Clock::time_point, Clock::time_point>> seenFlips;
            bool white = false;
            int missed = 0;
            for (int i = 0; i < 40; ++i) {
                // Gaps are 150 + (i·37 mod 120) ms: 150, 187, 224, 261, then 178 for i = 4, so
                // flips do not fall on a fixed period.
                std::this_thread::sleep_for(std::chrono::milliseconds(150 + (i * 37) % 120));
                white = !white;
                const auto flipped = probe.flipSquare(white);
                std::optional<Clock::time_point> seen;
                // Polls every 0.5 ms for up to 3 s. White needs luminance above 200 and dark below
                // 55; a value between them counts as not yet shown.
                while (Clock::now() - flipped < 3s) {
                    const auto l = watcher.luminance(squareX, squareY);
                    if (l && (white ? *l > 200 : *l < 55)) {
                        seen = Clock::now();
                        break;
                    }
                    std::this_thread::sleep_for(500us);
                }
                // A missed flip adds no latency and is left out of the stage matching; only the
                // count is printed.
                if (seen) {
                    latencies.push_back(
                        std::chrono::duration<double, std::milli>(*seen - flipped).count());
                    seenFlips.emplace_back(flipped, *seen);
                } else
                    ++missed;
            }
            const double s = std::chrono::duration<double>(Clock::now() - t0).count();
            std::printf("BENCH e2e_latency_median_ms %.1f ms\n", percentile(latencies, 0.5));
            std::printf("BENCH e2e_latency_p95_ms %.1f ms\n", percentile(latencies, 0.95));
            if (missed) std::printf("# latency: %d flips never seen within 3 s\n", missed);
            const auto ha = threadCpu(host->pid()), ca = threadCpu(controller->pid());
            std::printf("# latency: CPU per flip, host %.1f ms + controller %.1f ms\n",
                        (total(ha) - total(hb)) / 40, (total(ca) - total(cb)) / 40);
            printThreads("latency", "host", hb, ha, s);
            printThreads("latency", "controller", cb, ca, s);

            // Where each seen flip's time went: the stage marks between the flip and the moment
            // the watcher saw it, each the first after the one before it. The capture that holds
            // the change is the first to produce a payload after the flip.
            const auto ht = readTrace(hostTrace), ct = readTrace(controllerTrace);
            // The flag marks stages read from the host's trace; the order matters, as each stage
            // is searched from the previous stage's mark onward.
            const std::vector<std::pair<std::string, bool>> stages = {
                {"captured", true},      {"sent", true},        {"received", false},
                {"decode_start", false}, {"composited", false}, {"uploaded", false},
                {"swapped", false}};
            std::map<std::string, std::vector<double>> spans;
            std::map<std::string, int> unmatched;
            int traced = 0;
            // For each seen flip the stages are matched in order; the first stage with no mark
            // after the previous one, or only a mark after the moment the watcher saw the flip, is
            // counted in `unmatched` and ends that flip's matching, so only fully matched flips
            // enter the spans.
            for (const auto& [flip, seenAt] : seenFlips) {
                const long long t0 = monotonicUs(flip), t9 = monotonicUs(seenAt);
                std::vector<long long> at;
                long long prev = t0;
                bool whole = true;
                for (const auto& [stage, onHost] : stages) {
                    const auto t = firstAfter(onHost ? ht : ct, stage, prev);
                    if (!t || *t > t9) {
                        ++unmatched[stage];
                        whole = false;
                        break;
                    }
                    at.push_back(*t);
                    prev = *t;
                }
                if (!whole) continue;
                ++traced;
                auto span = [&](const char* name, long long a, long long b) {
                    spans[name].push_back((b - a) / 1000.0);
                };
                // A capture waits for damage, so it usually starts before the flip: the grab
                // and encoding are the part after the later of the two.
                const long long start =
                    std::max(t0, lastBefore(ht, "capture_start", at[0]).value_or(t0));
                span("1_damage_to_capture", t0, start);
                span("2_capture_and_encode", start, at[0]);
                span("3_send", at[0], at[1]);
                span("4_network_and_receive", at[1], at[2]);
                span("5_wait_for_decode", at[2], at[3]);
                span("6_decode_and_composite", at[3], at[4]);
                span("7_to_upload", at[4], at[5]);
                span("8_render_and_present", at[5], at[6]);
                span("9_presented_to_seen", at[6], t9);
            }
            // The spans map is ordered by name, so the numeric prefixes print the stages in
            // pipeline order.
            std::printf("# latency stages (median ms over %d traced flips):", traced);
            for (const auto& [name, v] : spans)
                std::printf(" %s=%.1f", name.c_str(), percentile(v, 0.5));
            for (const auto& [stage, n] : unmatched)
                std::printf(" (%d flips without %s before they were seen)", n, stage.c_str());
            std::printf("\n");
            loads.push_back(loadAverage());
        }

        // Scrolling: 60 frames a second for 10 s on the probe's thread; the watcher reads the
        // barcode of whatever frame the controller shows.
        {
            // 600 frames at 16667 µs apart make about 10 s at 60 fps.
            constexpr int kFrames = 600;
            std::vector<Clock::time_point> drawnAt(kFrames + 1);
            // The painter stores drawnAt[f] before publishing f with release; the watcher's
            // acquire load then sees drawnAt for every frame up to the number it loaded.
            std::atomic<int> drawn{-1};
            qb::PictureProbe scroller(hostDisplay.name(), kWidth, kHeight);
            check(scroller.ok(), "scroll window");
            const auto [hb, cb] = phaseStart();
            const double cpuBefore = total(hb) + total(cb);
            std::thread painter([&] {
                const auto start = Clock::now();
                for (int f = 0; f < kFrames; ++f) {
                    // Each frame sleeps until its own slot from the start, so one late frame does
                    // not shift the later ones.
                    std::this_thread::sleep_until(start + f * std::chrono::microseconds(16667));
                    drawnAt[f] = scroller.drawScrollFrame(f);
                    drawn.store(f, std::memory_order_release);
                }
            });
            int lastShown = -1;
            int shownFrames = 0;
            std::vector<double> lags;
            double maxFreeze = 0;
            auto lastChange = Clock::now();
            std::optional<Clock::time_point> firstShown;
            Clock::time_point lastShownAt;
            // The second test is evaluated only once the last frame is published, so
            // drawnAt[kFrames − 1] is already set; the loop then runs 500 ms more to catch the
            // last frames.
            while (drawn.load(std::memory_order_acquire) < kFrames - 1 ||
                   Clock::now() - drawnAt[kFrames - 1] < 500ms) {
                const auto n = watcher.barcode(offX, offY, scale);
                const int latest = drawn.load(std::memory_order_acquire);
                const auto now = Clock::now();
                // A read number counts only when it is newer than the last shown frame and not
                // beyond the newest drawn one, so misreads and repeats are ignored; skipped frames
                // simply do not count.
                if (n && *n != lastShown && *n <= latest && *n > lastShown) {
                    if (!firstShown)
                        firstShown = now;
                    else
                        maxFreeze = std::max(
                            maxFreeze,
                            std::chrono::duration<double, std::milli>(now - lastChange).count());
                    lastChange = now;
                    lastShownAt = now;
                    lastShown = *n;
                    ++shownFrames;
                    lags.push_back(
                        std::chrono::duration<double, std::milli>(now - drawnAt[*n]).count());
                }
                // The 1 ms poll, plus the time to read the barcode, sets the resolution of lag and
                // freeze times.
                std::this_thread::sleep_for(1ms);
            }
            painter.join();
            const auto ha = threadCpu(host->pid()), ca = threadCpu(controller->pid());
            const double cpu = total(ha) + total(ca) - cpuBefore;
            const double span =
                firstShown ? std::chrono::duration<double>(lastShownAt - *firstShown).count() : 0;
            // Counts intervals between the first and last shown frame: 500 frames shown over 9.98
            // s give 499 / 9.98 ≈ 50.0 fps. With fewer than two frames, or no span, it prints 0.
            const double fps = span > 0 ? (shownFrames - 1) / span : 0;
            std::printf("BENCH e2e_scroll_fps %.1f fps\n", fps);
            std::printf("BENCH e2e_scroll_lag_median_ms %.1f ms\n", percentile(lags, 0.5));
            std::printf("BENCH e2e_scroll_max_freeze_ms %.1f ms\n", maxFreeze);
            std::printf("BENCH e2e_cpu_ms_per_scroll_frame %.1f ms\n",
                        shownFrames ? cpu / shownFrames : NAN);
            // The shown span plus 0.5 s is used as the phase length for the per-thread
            // percentages.
            printThreads("scroll", "host", hb, ha, span + 0.5);
            printThreads("scroll", "controller", cb, ca, span + 0.5);
            loads.push_back(loadAverage());
        }
        std::printf("BENCH load_average %.2f load\n",
                    std::accumulate(loads.begin(), loads.end(), 0.0) / loads.size());
        // Stopping both apps here happens while the server and the displays are still alive.
        host.reset();
        controller.reset();
        return 0;
    } catch (const Fail& f) {
        std::cerr << "bench_e2e_picture: " << f.what << " (logs in " << logs << ")\n";
    } catch (const std::exception& e) {
        std::cerr << "bench_e2e_picture: " << e.what() << "\n";
    }
    host.reset();
    controller.reset();
    return 1;
}
