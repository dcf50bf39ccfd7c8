// bench_recording:
//   rec_encode_ms_per_frame  median CPU time of rs_rec_write_frame for a changing 1600 x 900
//                            desktop-like frame (the encoder runs on one thread)
//   rec_ui_stall_max_ms      the most CPU time the UI thread spends in one recording tick
//                            (taking the compositor's picture and handing it to the worker) while
//                            a changing 1920 x 1080 picture is recorded for five seconds
//   ..._wall_...             the same as wall time (includes waiting for a shared core)
#include "models/frame_packet.h"
#include "rs_recorder.h"
#include "services/screen/frame_compositor.h"
#include "services/session_features/voice_recording_feature.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace quorvel;

namespace {

// CPU time of the calling thread: on these shared machines wall time mostly measures how long
// other processes held the core.
double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void bench(const char* name, double value, const char* unit) {
    std::printf("BENCH %s %.4g %s\n", name, value, unit);
    std::fflush(stdout);
}

// A desktop-like picture: a window of text lines on a plain background, scrolled by `index`.
QImage desktop(QSize size, int index) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(32, 96, 160));
    QPainter p(&image);
    const QRect window(size.width() / 8, size.height() / 10, size.width() * 3 / 4,
                       size.height() * 3 / 4);
    p.fillRect(window, Qt::white);
    p.setPen(Qt::black);
    for (int line = 0; line < 40; ++line) {
        const int y = window.top() + 20 + line * 16 - (index * 4) % 16;
        if (y > window.bottom() - 4) break;
        p.drawText(window.left() + 12, y,
                   QStringLiteral("line %1 of the document, scrolled %2 times")
                       .arg(line + index)
                       .arg(index));
    }
    return image;
}

struct Figure {
    double cpu = 0;
    double wall = 0;
};

Figure encodeMsPerFrame(const QString& file) {
    const QSize size(1600, 900);
    std::vector<QImage> frames;
    for (int i = 0; i < 20; ++i) frames.push_back(desktop(size, i));
    if (rs_rec_start(reinterpret_cast<const uint16_t*>(file.utf16()), size.width(), size.height(),
                     10) != 1)
        return {-1, -1};
    std::vector<double> cpu;
    std::vector<double> wall;
    for (int i = 0; i < 120; ++i) {
        const QImage& frame = frames[size_t(i) % frames.size()];
        QElapsedTimer t;
        t.start();
        const double before = threadCpuMs();
        rs_rec_write_frame(frame.constBits(), size.width(), size.height(), int64_t(i) * 1'000'000);
        if (i >= 10) {  // after the warm-up
            cpu.push_back(threadCpuMs() - before);
            wall.push_back(double(t.nsecsElapsed()) / 1e6);
        }
    }
    rs_rec_stop();
    return {median(cpu), median(wall)};
}

QByteArray keyframe(const QImage& picture) {
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPG", 80);
    return FramePacket::buildDelta(
        true, picture.width(), picture.height(),
        {FramePacket::OutRect{0, 0, picture.width(), picture.height(), jpeg}});
}

Figure uiStallMaxMs(const QTemporaryDir& dir) {
    const QSize size(1920, 1080);
    std::vector<QByteArray> payloads;
    for (int i = 0; i < 10; ++i) payloads.push_back(keyframe(desktop(size, i)));
    FrameCompositor compositor([] {}, {});
    VoiceRecordingFeature::Options options;
    options.frameInterval = std::chrono::hours(1);  // ticks are driven and timed here
    options.nativeLibraryPaths = {
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("quorvel_native.so"))};
    options.outputPath = [&dir] { return dir.filePath(QStringLiteral("stall.mp4")); };
    VoiceRecordingFeature feature(
        nullptr, true, [&] { return &compositor; }, options);
    compositor.onPayload(payloads[0]);
    QElapsedTimer wait;
    wait.start();
    while (compositor.currentImage().isNull() && wait.elapsed() < 10'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    feature.toggleRecording();
    if (!feature.recording()) return {-1, -1};

    Figure worst;
    int index = 0;
    QTimer picture;
    picture.setInterval(50);  // the picture changes twice per tick
    QObject::connect(&picture, &QTimer::timeout,
                     [&] { compositor.onPayload(payloads[size_t(++index) % payloads.size()]); });
    QTimer tick;
    tick.setInterval(100);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        QElapsedTimer t;
        t.start();
        const double before = threadCpuMs();
        feature.recordFrame();
        worst.cpu = std::max(worst.cpu, threadCpuMs() - before);
        worst.wall = std::max(worst.wall, double(t.nsecsElapsed()) / 1e6);
    });
    picture.start();
    tick.start();
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < 5'000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    tick.stop();
    picture.stop();
    bool finished = false;
    QObject::connect(&feature, &VoiceRecordingFeature::snack, [&] { finished = true; });
    feature.toggleRecording();
    QElapsedTimer end;
    end.start();
    while (!finished && end.elapsed() < 20'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return worst;
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const Figure encode = encodeMsPerFrame(dir.filePath(QStringLiteral("encode.mp4")));
    bench("rec_encode_ms_per_frame", encode.cpu, "ms");
    bench("rec_encode_wall_ms_per_frame", encode.wall, "ms");
    const Figure stall = uiStallMaxMs(dir);
    bench("rec_ui_stall_max_ms", stall.cpu, "ms");
    bench("rec_ui_stall_max_wall_ms", stall.wall, "ms");
    return 0;
}
