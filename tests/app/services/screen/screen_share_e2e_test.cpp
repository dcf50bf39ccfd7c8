// Screen sharing end to end on a real Xvfb: a ScreenShareHost and a viewer with its compositor,
// joined by two real WebRtcPeers over loopback in this process. An X client changes the screen;
// the composed picture is compared with the screen (within JPEG tolerance). Also: the cursor
// position and shape, a viewer that stops acknowledging, and a switch to another RandR monitor.
#include "models/frame_packet.h"
#include "screen_test_support.h"
#include "services/native/screen_capture.h"
#include "services/screen/bandwidth_monitor.h"
#include "services/screen/frame_compositor.h"
#include "services/screen/frame_flow_control.h"
#include "services/screen/host_cursor_broadcaster.h"
#include "services/screen/remote_cursor_tracker.h"
#include "services/screen/screen_share_host.h"
#include "services/screen/screen_share_viewer.h"
#include "services/webrtc/webrtc_peer.h"
#include "webrtc_test_support.h"
#include "x11_screen_driver.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace quorvel;
using namespace quorvel::screen_test;
using namespace std::chrono_literals;

namespace {

// Share of sampled pixels whose colour is within `tolerance` of the screen, over the area of the
// screen at `origin` that the picture covers.
double matchingShare(X11ScreenDriver& x, const QImage& picture, QPoint origin, int tolerance = 40) {
    if (picture.isNull()) return 0;
    const auto screen = x.grab(origin.x(), origin.y(), picture.width(), picture.height());
    if (screen.empty()) return 0;
    int total = 0, good = 0;
    for (int y = 0; y < picture.height(); y += 7) {
        for (int col = 0; col < picture.width(); col += 7) {
            const QRgb p = picture.pixel(col, y);
            const uint32_t s = screen[size_t(y) * picture.width() + col];
            const int dr = std::abs(qRed(p) - int((s >> 16) & 0xFF));
            const int dg = std::abs(qGreen(p) - int((s >> 8) & 0xFF));
            const int db = std::abs(qBlue(p) - int(s & 0xFF));
            ++total;
            if (std::max({dr, dg, db}) <= tolerance) ++good;
        }
    }
    return total ? double(good) / total : 0;
}

class ScreenShareE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(x.ok()) << "no X display";
        x.fill(0, 0, x.width(), x.height(), 0x202020);
        // Blocks of colour so that a shifted or stale picture cannot pass the comparison.
        for (int i = 0; i < 12; ++i)
            x.fill(60 + i * 140, 100 + (i % 3) * 250, 120, 200, 0x3060A0 + i * 0x0B0907);
        pair.connect();
        hostLink = std::make_unique<PeerMediaLink>(pair.host.get());
        viewerLink = std::make_unique<PeerMediaLink>(pair.controller.get());
        hostMonitor = std::make_unique<BandwidthMonitor>(hostLink.get());
        viewerMonitor = std::make_unique<BandwidthMonitor>(viewerLink.get());
        host = std::make_unique<ScreenShareHost>(hostMonitor.get(), hostLink.get());
        viewer = std::make_unique<ScreenShareViewer>(viewerMonitor.get(), viewerLink.get());
        compositor = std::make_unique<FrameCompositor>([this] { viewer->requestKeyframe(); },
                                                       [this] {
                                                           if (acking) viewer->ack();
                                                       });
        QObject::connect(viewer.get(), &ScreenShareViewer::frame, compositor.get(),
                         [this](const QByteArray& payload) {
                             ++received;
                             if (auto p = FramePacket::parse(payload); p && p->key) ++keyframes;
                             compositor->onPayload(payload);
                         });
        tracker = std::make_unique<RemoteCursorTracker>(viewerLink.get());
    }

    void TearDown() override {
        tracker.reset();
        compositor.reset();
        if (viewer) viewer->dispose();
        if (host) quorvel::testing::run(host->dispose(), 20s);
        host.reset();
    }

    bool pictureMatchesScreen(QPoint origin = {}, std::chrono::milliseconds timeout = 10s) {
        return waitUntil(
            [&] { return matchingShare(x, compositor->currentImage(), origin) > 0.99; }, timeout);
    }

    X11ScreenDriver x;
    quorvel::testing::PeerPair pair;
    std::unique_ptr<PeerMediaLink> hostLink, viewerLink;
    std::unique_ptr<BandwidthMonitor> hostMonitor, viewerMonitor;
    std::unique_ptr<ScreenShareHost> host;
    std::unique_ptr<ScreenShareViewer> viewer;
    std::unique_ptr<FrameCompositor> compositor;
    std::unique_ptr<RemoteCursorTracker> tracker;
    bool acking = true;
    int received = 0;
    int keyframes = 0;
};

}  // namespace

TEST_F(ScreenShareE2E, PictureFollowsTheScreenAndAStalledViewerRecovers) {
    quorvel::testing::run(host->start(0));
    EXPECT_EQ(host->backend(), CaptureBackend::dxgi);
    ASSERT_TRUE(pictureMatchesScreen()) << matchingShare(x, compositor->currentImage(), {});
    EXPECT_EQ(compositor->currentImage().size(), QSize(x.width(), x.height()));

    // A small change and a large one both reach the picture.
    x.fill(700, 500, 90, 40, 0xF0E010);
    ASSERT_TRUE(pictureMatchesScreen());
    x.fill(0, 0, x.width() / 2, x.height(), 0x10A040);
    ASSERT_TRUE(pictureMatchesScreen());

    // The viewer stops acknowledging: the host sends two more frames and then nothing.
    ASSERT_TRUE(waitUntil([&] { return host->flowControl()->inFlight() == 0; }));
    acking = false;
    const int before = received;
    QElapsedTimer changing;
    changing.start();
    for (int i = 0; changing.elapsed() < 2000; ++i) {
        x.fill(100 + (i % 10) * 60, 900, 50, 50, 0x101010 * (i % 15));
        waitUntil([] { return false; }, 60ms);
    }
    EXPECT_EQ(received - before, 2);
    EXPECT_EQ(host->flowControl()->inFlight(), 2);

    // After ten silent seconds the host declares the stall, regains its window and sends a
    // keyframe; with acknowledgements back the picture follows the screen again.
    acking = true;
    const int keyframesBefore = keyframes;
    x.fill(1500, 50, 100, 100, 0xE02020);
    ASSERT_TRUE(waitUntil([&] { return keyframes > keyframesBefore; }, 20s));
    ASSERT_TRUE(pictureMatchesScreen());
}

TEST_F(ScreenShareE2E, CursorPositionAndShapeArrive) {
    x.setCursor(24, 20, 3, 5, 0xFF00C000);
    x.warpPointer(300, 200);
    quorvel::testing::run(host->start(0));
    ASSERT_TRUE(waitUntil([&] {
        const auto& c = tracker->cursor();
        return c && c->x == 300 && c->y == 200 && !c->image.isNull();
    }));
    const RemoteCursor cursor = *tracker->cursor();
    EXPECT_EQ(cursor.image.size(), QSize(24, 20));
    EXPECT_EQ(cursor.hotX, 3);
    EXPECT_EQ(cursor.hotY, 5);
    EXPECT_EQ(qGreen(cursor.image.pixel(10, 10)), 0xC0);
    x.warpPointer(640, 480);
    ASSERT_TRUE(waitUntil([&] {
        const auto& c = tracker->cursor();
        return c && c->x == 640 && c->y == 480;
    }));
}

// A pointer at rest is not read sixty times a second: after half a second the broadcaster
// sleeps on the display's notices, looking a few times a second. A move through a device wakes
// it to polling at once; a program's warp, which makes no notice, still arrives.
TEST_F(ScreenShareE2E, ARestingPointerIsReadRarelyAndAMoveWakesItsPolling) {
    x.warpPointer(300, 200);
    quorvel::testing::run(host->start(0));
    HostCursorBroadcaster* cursor = host->cursorBroadcaster();
    ASSERT_TRUE(cursor);
    const auto at = [&](int px, int py) {
        const auto& c = tracker->cursor();
        return c && c->x == px && c->y == py;
    };
    ASSERT_TRUE(waitUntil([&] { return at(300, 200); }));
    ASSERT_TRUE(waitUntil([&] { return cursor->resting(); }, 5s));
    const int before = cursor->reads();
    QElapsedTimer resting;
    resting.start();
    waitUntil([] { return false; }, 1s);
    // 62 reads a second while polling; about 4 at rest (the wait is longer in a slow build).
    const qint64 ms = resting.elapsed();
    EXPECT_LE((cursor->reads() - before) * 1000 / std::max<qint64>(ms, 1), 8)
        << "over " << ms << " ms";
    EXPECT_TRUE(cursor->polling());

    // Woken, it polls every 16 ms for half a second before it rests again: dozens of reads
    // where looking alone would make two or three.
    const int beforeMove = cursor->reads();
    x.movePointer(520, 410);
    ASSERT_TRUE(waitUntil([&] { return at(520, 410); }));
    ASSERT_TRUE(waitUntil([&] { return cursor->resting(); }, 5s));
    EXPECT_GE(cursor->reads() - beforeMove, 10) << "a device's move did not wake the polling";
    x.warpPointer(640, 480);
    ASSERT_TRUE(waitUntil([&] { return at(640, 480); }, 3s));
}

TEST_F(ScreenShareE2E, SwitchesToAnotherMonitor) {
    quorvel::testing::run(host->start(0));
    ASSERT_TRUE(pictureMatchesScreen());
    const int leftWidth = x.width() - 640;
    ASSERT_EQ(x.xrandr("--setmonitor left " + std::to_string(leftWidth) + "/300x" +
                       std::to_string(x.height()) + "/200+0+0 screen"),
              0);
    ASSERT_EQ(x.xrandr("--setmonitor right 640/100x" + std::to_string(x.height()) + "/200+" +
                       std::to_string(leftWidth) + "+0 none"),
              0);
    // Whatever the monitor numbering, the right one is the one whose origin is not 0.
    int rightIndex = -1;
    for (int index : {0, 1}) {
        quorvel::testing::run(host->switchMonitor(index));
        if (host->origin().x() == leftWidth) rightIndex = index;
    }
    ASSERT_GE(rightIndex, 0);
    if (host->origin().x() != leftWidth) quorvel::testing::run(host->switchMonitor(rightIndex));
    x.fill(leftWidth + 20, 30, 200, 100, 0x2080F0);
    ASSERT_TRUE(
        waitUntil([&] { return compositor->currentImage().size() == QSize(640, x.height()); }));
    EXPECT_TRUE(pictureMatchesScreen(QPoint(leftWidth, 0)))
        << matchingShare(x, compositor->currentImage(), QPoint(leftWidth, 0));
    // A monitor that does not exist fails with the usual error.
    EXPECT_THROW(quorvel::testing::run(host->switchMonitor(7)), ScreenCaptureError);
    x.xrandr("--delmonitor right");
    x.xrandr("--delmonitor left");
}
