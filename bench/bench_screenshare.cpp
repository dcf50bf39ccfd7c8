// Screen sharing over loopback on an Xvfb of its own (1920 x 1080): a ScreenShareHost and a
// viewer with its FrameCompositor joined by two WebRtcPeers in this process.
//   fps_small               payloads delivered per second while a small region keeps changing
//   fps_scroll              the same while the left half of the screen scrolls
//   latency_median_ms/p95   from a change on the X display to the composed picture showing it
//   bytes_per_frame_typing  payload bytes per frame while "typing" (glyph-sized changes)
//   bytes_per_frame_scroll  payload bytes per frame while scrolling
//   host_cpu_ms_per_frame   CPU time of the capture thread per frame (scroll phase)
//   host_cpu_ms_per_frame_small  the same in the small-region phase
// Then the same pipeline on a headless sway (Wayland, wlroots screen copy) at 1920 x 1080, run
// as a child process (the native library picks its backend once per process):
//   fps_small_wayland                 payloads per second while the pointer keeps moving
//   host_cpu_ms_per_frame_wayland     CPU time of the capture thread per frame (same phase)
//   compositor_cpu_ms_per_frame_wayland  sway's CPU time per frame (it renders and copies)
//   host_cpu_ms_per_s_idle_wayland    capture thread CPU per second on a still screen
//   host_cpu_ms_per_frame_overlay_wayland  the pointer phase again with a drawing on the overlay
//                                     (layer-shell surfaces), which the capture leaves out
//   overlay_cpu_ms_per_s_fading_wayland    the overlay thread's CPU per second while a stroke
//                                     fades (repainted 20 times a second)
//   overlay_left_out_of_stream_wayland     1 when the viewer's picture shows no drawing
// And on a headless GNOME compositor (mutter, desktop portal + PipeWire) at 1920 x 1080, its
// consent dialog answered on screen, a Wayland window animating as the changing region:
//   fps_small_gnome, host_cpu_ms_per_frame_gnome, compositor_cpu_ms_per_frame_gnome,
//   host_cpu_ms_per_s_idle_gnome      as above

#include "models/annotation_event.h"
#include "process_cpu.h"
#include "services/native/native_library_loader.h"
#include "services/native/screen_overlay_binding.h"
#include "services/screen/bandwidth_monitor.h"
#include "services/screen/frame_compositor.h"
#include "services/screen/media_link.h"
#include "services/screen/screen_share_host.h"
#include "services/screen/screen_share_viewer.h"
#include "support/child_process.h"
#include "support/gnome_session.h"
#include "support/sway_session.h"
#include "support/xvfb.h"
#include "webrtc_test_support.h"
#include "x11_screen_driver.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Nanoseconds on the CPU of the threads with this name (schedstat's first field).
qint64 cpuNsOf(const QString& threadName) {
    qint64 total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) ||
            QString::fromUtf8(comm.readAll()).trimmed() != threadName)
            continue;
        QFile sched(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (sched.open(QIODevice::ReadOnly))
            total += sched.readAll().split(' ').value(0).toLongLong();
    }
    return total;
}

// Runs the event loop for `ms`, calling `tick` every `periodMs`.
void runFor(int ms, int periodMs, const std::function<void()>& tick) {
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, tick);
    timer.start(periodMs);
    quorvel::testing::waitUntil([] { return false; }, std::chrono::milliseconds(ms));
}

// CPU time of process `pid` (user + system), in nanoseconds.
qint64 processCpuNs(pid_t pid) {
    const quorvel::bench::ProcessCpu c = quorvel::bench::processCpu(pid);
    return static_cast<qint64>((c.user + c.sys) * 1e9);
}

// The host's share and the viewer's picture, joined by two loopback peers in this process.
struct SharePipeline {
    quorvel::testing::PeerPair pair;
    std::unique_ptr<PeerMediaLink> hostLink, viewerLink;
    std::unique_ptr<BandwidthMonitor> hostMonitor, viewerMonitor;
    std::unique_ptr<ScreenShareHost> host;
    std::unique_ptr<ScreenShareViewer> viewer;
    std::unique_ptr<FrameCompositor> compositor;
    qint64 frames = 0, bytes = 0;

    bool start() {
        pair.connect();
        hostLink = std::make_unique<PeerMediaLink>(pair.host.get());
        viewerLink = std::make_unique<PeerMediaLink>(pair.controller.get());
        hostMonitor = std::make_unique<BandwidthMonitor>(hostLink.get());
        viewerMonitor = std::make_unique<BandwidthMonitor>(viewerLink.get());
        host = std::make_unique<ScreenShareHost>(hostMonitor.get(), hostLink.get());
        viewer = std::make_unique<ScreenShareViewer>(viewerMonitor.get(), viewerLink.get());
        compositor = std::make_unique<FrameCompositor>([this] { viewer->requestKeyframe(); },
                                                       [this] { viewer->ack(); });
        QObject::connect(viewer.get(), &ScreenShareViewer::frame, compositor.get(),
                         [this](const QByteArray& p) {
                             ++frames;
                             bytes += p.size();
                             compositor->onPayload(p);
                         });
        quorvel::testing::run(host->start(0));
        return quorvel::testing::waitUntil([&] { return compositor->appliedCount() > 0; }, 10s);
    }
    void stop() {
        quorvel::testing::run(host->dispose(), 20s);
        viewer->dispose();
    }
};

// The Wayland half, in a process of its own: headless sway at 1920 x 1080, the pointer (drawn
// into the picture by the compositor) moving in a circle as the small changing region.
int runWayland(int argc, char** argv) {
    quorvel::test::SwaySession::Options options;
    options.width = 1920;
    options.height = 1080;
    options.background = "#f0f0f0";
    quorvel::test::SwaySession sway(options);
    if (!sway.running()) {
        std::printf("bench_screenshare: Wayland part skipped: %s\n", sway.error().c_str());
        return 0;
    }
    sway.exportToThisProcess();
    qputenv("PULSE_SERVER", "unix:/nonexistent/quorvel-no-pulse");
    QCoreApplication app(argc, argv);
    auto loader = std::make_shared<NativeLibraryLoader>();
    auto moveMouse = loader->requireAs<int32_t (*)(int32_t, int32_t)>("rs_input_move_mouse");

    SharePipeline share;
    if (!share.start()) {
        std::fprintf(stderr, "bench_screenshare: no Wayland picture\n");
        return 1;
    }
    const QString capture = QStringLiteral("quorvel-capture");
    runFor(500, 50, [] {});
    const qint64 i0 = cpuNsOf(capture);
    runFor(3000, 50, [] {});
    const qint64 idleNs = cpuNsOf(capture) - i0;

    int step = 0;
    runFor(300, 8, [&] { moveMouse(1400, 700); });
    const qint64 f0 = share.frames, c0 = cpuNsOf(capture), s0 = processCpuNs(sway.pid());
    runFor(5000, 8, [&] {
        const double a = step++ * 0.15;
        moveMouse(1400 + int(60 * std::cos(a)), 700 + int(60 * std::sin(a)));
    });
    const qint64 frames = share.frames - f0;
    const qint64 hostNs = cpuNsOf(capture) - c0;
    const qint64 swayNs = processCpuNs(sway.pid()) - s0;

    std::printf("BENCH fps_small_wayland %.1f fps\n", frames / 5.0);
    std::printf("BENCH host_cpu_ms_per_frame_wayland %.2f ms\n",
                frames ? double(hostNs) / 1e6 / frames : 0.0);
    std::printf("BENCH compositor_cpu_ms_per_frame_wayland %.2f ms\n",
                frames ? double(swayNs) / 1e6 / frames : 0.0);
    std::printf("BENCH host_cpu_ms_per_s_idle_wayland %.2f ms\n", double(idleNs) / 1e6 / 3.0);
    std::fflush(stdout);

    // The same with a highlight on the host's overlay, then while it fades.
    if (auto overlay = WindowsScreenOverlay::open(loader)) {
        overlay->setMonitorOrigin(0, 0);
        const QString id = QStringLiteral("bench");
        overlay->annotation({AnnotationEventType::start, id, AnnotationShape::highlight, 400, 300});
        for (int i = 1; i <= 60; ++i)
            overlay->annotation({AnnotationEventType::point, id, AnnotationShape::highlight,
                                 400.0 + i * 10, 300.0 + (i % 2) * 40});
        runFor(500, 50, [] {});
        const qint64 of0 = share.frames, oc0 = cpuNsOf(capture);
        runFor(5000, 8, [&] {
            const double a = step++ * 0.15;
            moveMouse(1400 + int(60 * std::cos(a)), 700 + int(60 * std::sin(a)));
        });
        const qint64 oFrames = share.frames - of0;
        const qint64 oHostNs = cpuNsOf(capture) - oc0;
        const QRgb under = share.compositor->currentImage().pixel(700, 300);
        // Half-transparent yellow over the light grey background would read as yellowish.
        const bool leftOut = qBlue(under) > 0xD0;
        const QString painter = QStringLiteral("quorvel-overlay");
        const qint64 p0 = cpuNsOf(painter);
        overlay->annotation({AnnotationEventType::end, id, AnnotationShape::highlight, 1000, 300});
        runFor(3000, 50, [] {});
        const qint64 fadeNs = cpuNsOf(painter) - p0;
        overlay->clear();
        std::printf("BENCH host_cpu_ms_per_frame_overlay_wayland %.2f ms\n",
                    oFrames ? double(oHostNs) / 1e6 / oFrames : 0.0);
        std::printf("BENCH overlay_cpu_ms_per_s_fading_wayland %.2f ms\n",
                    double(fadeNs) / 1e6 / 3.0);
        std::printf("BENCH overlay_left_out_of_stream_wayland %d bool\n", leftOut ? 1 : 0);
        std::fflush(stdout);
    }
    share.stop();
    return 0;
}

// A Wayland window (Qt's wayland platform) whose square moves every few milliseconds.
int runPainter(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "wayland");
    QGuiApplication app(argc, argv);
    class Painter : public QRasterWindow {
    public:
        int step = 0;

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter p(this);
            p.fillRect(0, 0, width(), height(), QColor(0xf0, 0xf0, 0xf0));
            p.fillRect((step * 7) % (width() - 40), (step * 3) % (height() - 40), 40, 40,
                       QColor(0x20, 0x60, 0xc0));
        }
    } window;
    window.resize(480, 360);
    window.show();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++window.step;
        window.update();
    });
    tick.start(8);
    return app.exec();
}

// The GNOME half, in a process of its own.
int runGnome(int argc, char** argv) {
    quorvel::test::GnomeSession gnome(1920, 1080);
    if (!gnome.running()) {
        std::printf("bench_screenshare: GNOME part skipped: %s\n", gnome.error().c_str());
        return 0;
    }
    gnome.exportToThisProcess();
    qputenv("PULSE_SERVER", "unix:/nonexistent/quorvel-no-pulse");
    QCoreApplication app(argc, argv);
    // The capture start waits for the dialog's answer, which a program of its own gives (this
    // one links the WebRTC library, whose PipeWire stand-ins would shadow the real functions).
    quorvel::test::ChildProcess answerer({QDir(QCoreApplication::applicationDirPath())
                                              .filePath(QStringLiteral("gnome_dialog_answerer"))
                                              .toStdString(),
                                          "1920", "1080", "allow"},
                                         quorvel::test::ChildProcess::Options{});
    SharePipeline share;
    const bool started = share.start();
    if (!started) {
        std::fprintf(stderr, "bench_screenshare: no GNOME picture\n");
        return 1;
    }
    const QString capture = QStringLiteral("quorvel-capture");
    runFor(1000, 50, [] {});
    const qint64 i0 = cpuNsOf(capture);
    runFor(3000, 50, [] {});
    const qint64 idleNs = cpuNsOf(capture) - i0;

    quorvel::test::ChildProcess::Options options;
    options.env = gnome.clientEnvironment();
    options.quiet = true;
    quorvel::test::ChildProcess painter({argv[0], "--painter"}, options);
    runFor(1500, 8, [] {});
    const qint64 f0 = share.frames, c0 = cpuNsOf(capture), s0 = processCpuNs(gnome.compositorPid());
    runFor(5000, 8, [] {});
    const qint64 frames = share.frames - f0;
    const qint64 hostNs = cpuNsOf(capture) - c0;
    const qint64 mutterNs = processCpuNs(gnome.compositorPid()) - s0;

    std::printf("BENCH fps_small_gnome %.1f fps\n", frames / 5.0);
    std::printf("BENCH host_cpu_ms_per_frame_gnome %.2f ms\n",
                frames ? double(hostNs) / 1e6 / frames : 0.0);
    std::printf("BENCH compositor_cpu_ms_per_frame_gnome %.2f ms\n",
                frames ? double(mutterNs) / 1e6 / frames : 0.0);
    std::printf("BENCH host_cpu_ms_per_s_idle_gnome %.2f ms\n", double(idleNs) / 1e6 / 3.0);
    std::fflush(stdout);
    painter.stop();
    share.stop();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--wayland") == 0) return runWayland(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--gnome") == 0) return runGnome(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--painter") == 0) return runPainter(argc, argv);
    quorvel::test::XvfbDisplay xvfb("1920x1080x24");
    if (xvfb.name().empty()) {
        std::fprintf(stderr, "bench_screenshare: Xvfb did not start\n");
        return 1;
    }
    quorvel::test::ScopedDisplay scoped(xvfb.name());
    qputenv("PULSE_SERVER", "unix:/nonexistent/quorvel-no-pulse");
    QCoreApplication app(argc, argv);

    screen_test::X11ScreenDriver x;
    x.fill(0, 0, 1920, 1080, 0xF0F0F0);
    for (int row = 0; row < 1080; row += 18)  // lines of "text" so scrolling has content
        for (int col = 20; col < 940; col += 9 + (row * 7 + col) % 5)
            x.fill(col, row + 4, 6, 10, 0x202020 + ((row + col) % 7) * 0x101010);

    quorvel::testing::PeerPair pair;
    pair.connect();
    PeerMediaLink hostLink(pair.host.get());
    PeerMediaLink viewerLink(pair.controller.get());
    BandwidthMonitor hostMonitor(&hostLink);
    BandwidthMonitor viewerMonitor(&viewerLink);
    ScreenShareHost host(&hostMonitor, &hostLink);
    ScreenShareViewer viewer(&viewerMonitor, &viewerLink);
    FrameCompositor compositor([&] { viewer.requestKeyframe(); }, [&] { viewer.ack(); });
    qint64 frames = 0, bytes = 0;
    QObject::connect(&viewer, &ScreenShareViewer::frame, &compositor, [&](const QByteArray& p) {
        ++frames;
        bytes += p.size();
        compositor.onPayload(p);
    });
    quorvel::testing::run(host.start(0));
    if (!quorvel::testing::waitUntil([&] { return compositor.appliedCount() > 0; }, 10s)) {
        std::fprintf(stderr, "bench_screenshare: no picture\n");
        return 1;
    }

    struct Phase {
        qint64 frames, bytes, cpuNs;
    };
    auto measure = [&](int ms, int periodMs, const std::function<void()>& tick) {
        runFor(300, 50, [] {});  // settle
        const qint64 f0 = frames, b0 = bytes, c0 = cpuNsOf(QStringLiteral("quorvel-capture"));
        runFor(ms, periodMs, tick);
        return Phase{frames - f0, bytes - b0, cpuNsOf(QStringLiteral("quorvel-capture")) - c0};
    };

    // Small region: a 120 x 40 patch changing faster than the frame rate.
    int n = 0;
    const Phase small =
        measure(5000, 8, [&] { x.fill(1400, 700, 120, 40, (n++ % 2) ? 0x3050F0 : 0xF05030); });

    // Typing: one glyph-sized block every 60 ms along a line.
    int caret = 0;
    const Phase typing = measure(4000, 60, [&] {
        x.fill(1000 + (caret % 80) * 10, 200 + (caret / 80 % 20) * 18, 7, 12, 0x101010);
        ++caret;
    });

    // Scrolling: the left half moves up 18 px (one line) per step, a new line drawn at the bottom.
    int line = 0;
    const Phase scroll = measure(6000, 16, [&] {
        x.scrollUp(0, 0, 960, 1080, 18);
        x.fill(0, 1062, 960, 18, 0xF0F0F0);
        for (int col = 20; col < 940; col += 9 + (line * 3 + col) % 5)
            x.fill(col, 1066, 6, 10, 0x202020 + ((line + col) % 7) * 0x101010);
        ++line;
    });

    // Latency: a marker of a new colour at a random place; time until the composed picture has it.
    std::vector<double> latencies;
    std::mt19937 rng(7);
    for (int i = 0; i < 40; ++i) {
        runFor(120, 50, [] {});
        const int px = 64 + int(rng() % 1700), py = 64 + int(rng() % 900);
        const uint32_t colour = (i % 2) ? 0xE01010 : 0x10E010;
        QElapsedTimer t;
        t.start();
        x.fill(px, py, 48, 48, colour);
        const bool seen = quorvel::testing::waitUntil(
            [&] {
                const QImage& img = compositor.currentImage();
                if (img.isNull()) return false;
                const QRgb p = img.pixel(px + 24, py + 24);
                return std::abs(qRed(p) - int(colour >> 16 & 0xFF)) < 40 &&
                       std::abs(qGreen(p) - int(colour >> 8 & 0xFF)) < 40;
            },
            3s);
        if (seen) latencies.push_back(double(t.nsecsElapsed()) / 1e6);
    }

    // The same scrolling with a drawing on the host's screen overlay: the capture then restores
    // the pixels under the overlay from the last clean frame and keeps a copy of every frame.
    std::optional<Phase> scrollOverlay;
    bool overlayLeftOut = false;
    if (auto overlay = WindowsScreenOverlay::open(std::make_shared<NativeLibraryLoader>())) {
        overlay->setMonitorOrigin(0, 0);
        const QString id = QStringLiteral("bench");
        overlay->annotation(
            {AnnotationEventType::start, id, AnnotationShape::highlight, 1200, 300});
        for (int i = 1; i <= 60; ++i)
            overlay->annotation({AnnotationEventType::point, id, AnnotationShape::highlight,
                                 1200.0 + i * 10, 300.0 + (i % 2) * 40});
        runFor(500, 50, [] {});
        scrollOverlay = measure(6000, 16, [&] {
            x.scrollUp(0, 0, 960, 1080, 18);
            x.fill(0, 1062, 960, 18, 0xF0F0F0);
            for (int col = 20; col < 940; col += 9 + (line * 3 + col) % 5)
                x.fill(col, 1066, 6, 10, 0x202020 + ((line + col) % 7) * 0x101010);
            ++line;
        });
        const QRgb under = compositor.currentImage().pixel(1300, 300);
        // The highlight is opaque yellow on this screen (no compositing manager).
        overlayLeftOut = !(qRed(under) > 0xE0 && qGreen(under) > 0xD0 && qBlue(under) < 0x80);
        overlay->clear();
    }

    std::printf("BENCH fps_small %.1f fps\n", small.frames / 5.0);
    std::printf("BENCH fps_scroll %.1f fps\n", scroll.frames / 6.0);
    std::printf("BENCH latency_median_ms %.1f ms\n", percentile(latencies, 0.5));
    std::printf("BENCH latency_p95_ms %.1f ms\n", percentile(latencies, 0.95));
    std::printf("BENCH bytes_per_frame_typing %.0f bytes\n",
                typing.frames ? double(typing.bytes) / typing.frames : 0.0);
    std::printf("BENCH bytes_per_frame_scroll %.0f bytes\n",
                scroll.frames ? double(scroll.bytes) / scroll.frames : 0.0);
    std::printf("BENCH host_cpu_ms_per_frame %.2f ms\n",
                scroll.frames ? double(scroll.cpuNs) / 1e6 / scroll.frames : 0.0);
    std::printf("BENCH host_cpu_ms_per_frame_small %.2f ms\n",
                small.frames ? double(small.cpuNs) / 1e6 / small.frames : 0.0);
    if (scrollOverlay) {
        const double plain = scroll.frames ? double(scroll.cpuNs) / 1e6 / scroll.frames : 0.0;
        const double with = scrollOverlay->frames
                                ? double(scrollOverlay->cpuNs) / 1e6 / scrollOverlay->frames
                                : 0.0;
        std::printf("BENCH fps_scroll_overlay %.1f fps\n", scrollOverlay->frames / 6.0);
        std::printf("BENCH host_cpu_ms_per_frame_overlay %.2f ms\n", with);
        std::printf("BENCH overlay_capture_cost_ratio %.2f x\n", plain > 0 ? with / plain : 0.0);
        std::printf("BENCH overlay_left_out_of_stream %d bool\n", overlayLeftOut ? 1 : 0);
    }
    std::fflush(stdout);

    quorvel::testing::run(host.dispose(), 20s);
    viewer.dispose();

    // The Wayland half runs in a child: this process's native library has chosen X11.
    std::string out;
    quorvel::test::run({argv[0], "--wayland"}, {}, &out, 120s);
    std::fputs(out.c_str(), stdout);
    out.clear();
    quorvel::test::run({argv[0], "--gnome"}, {}, &out, 180s);
    std::fputs(out.c_str(), stdout);
    return 0;
}
