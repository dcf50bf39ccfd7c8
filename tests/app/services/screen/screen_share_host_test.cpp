// ScreenShareHost over a scripted link with the real capture worker on the test's Xvfb: start
// failure, commands to the worker, viewer keyframe requests, frames through the chunked sender.
#include "services/screen/screen_share_host.h"
#include "screen_test_support.h"
#include "services/screen/frame_flow_control.h"
#include "support/xvfb.h"

#include <unistd.h>
#include <QLocalServer>
#include <QLocalSocket>
#include "webrtc_test_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <memory>

using namespace quorvel;
using namespace quorvel::screen_test;
using namespace std::chrono_literals;

TEST(ScreenShareHost, CommandsFramesAndFailures) {
    FakeLink link;
    ScreenShareHost host(nullptr, &link);
    std::vector<CaptureCommand> commands;
    QObject::connect(&host, &ScreenShareHost::commandSent,
                     [&](const CaptureCommand& c) { commands.push_back(c); });
    int previews = 0;
    QObject::connect(&host, &ScreenShareHost::previewFrame, [&](const QByteArray&) { ++previews; });

    EXPECT_THROW(quorvel::testing::run(host.start(9)), ScreenCaptureError);
    // The worker stays and a later switch to a real monitor succeeds.
    quorvel::testing::run(host.switchMonitor(0));
    ASSERT_TRUE(waitUntil([&] { return previews >= 1; }));
    // The first payload went out as a header and its chunks on "video" (the pointer broadcast,
    // made once a source works, talks on channels of its own).
    const auto firstVideo = std::find_if(link.sent.begin(), link.sent.end(), [](const Sent& s) {
        return s.channel == SessionChannel::video;
    });
    ASSERT_NE(firstVideo, link.sent.end());
    EXPECT_TRUE(firstVideo->text.startsWith(QStringLiteral("{\"id\":0,\"totalBytes\":")));

    commands.clear();
    host.setQuality(5);
    host.setQuality(100);
    host.setMinFrameInterval(66ms);
    link.deliverText(SessionChannel::video, QStringLiteral("{\"key\":0}"));
    link.deliverText(SessionChannel::video, QStringLiteral("{\"other\":1}"));
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(commands[0], CaptureCommand::quality(10));
    EXPECT_EQ(commands[1], CaptureCommand::quality(95));
    EXPECT_EQ(commands[2], CaptureCommand::interval(66));
    EXPECT_EQ(commands[3], CaptureCommand::keyframe());

    // Two frames in flight without acknowledgement: nothing more is sent.
    ASSERT_TRUE(waitUntil([&] { return host.flowControl()->inFlight() == 2; }));
    const int sentBefore = previews;
    host.requestKeyframe();
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(previews, sentBefore);
    // One acknowledgement lets exactly one more (the requested keyframe) out.
    link.deliverText(SessionChannel::video, QStringLiteral("{\"ack\":1}"));
    ASSERT_TRUE(waitUntil([&] { return previews == sentBefore + 1; }));

    quorvel::testing::run(host.stop());
    EXPECT_FALSE(host.isStarted());
    quorvel::testing::run(host.stop());  // a second stop does nothing
    quorvel::testing::run(host.dispose());
}

namespace {
int threadCount() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task"))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}
}  // namespace

// A start can wait a long time in the capture library: on a portal desktop, for the user's answer
// in the desktop's own dialog; here, on a display that takes the connection and never answers.
// The host going away meanwhile does not wait for it beyond its bound, the next host waits for
// that thread before it captures, and the thread ends and is freed on its own once the start
// returns.
TEST(ScreenShareHost, GoingAwayDoesNotWaitForAStartThatHangs) {
    const int number = 900 + static_cast<int>(getpid() % 90);
    const QString path = QStringLiteral("/tmp/.X11-unix/X%1").arg(number);
    QDir().mkpath(QStringLiteral("/tmp/.X11-unix"));
    QLocalServer::removeServer(path);
    QLocalServer silent;
    ASSERT_TRUE(silent.listen(path)) << silent.errorString().toStdString();
    quorvel::test::ScopedDisplay onIt(":" + std::to_string(number));

    const int threadsBefore = threadCount();
    FakeLink link;
    auto host = std::make_unique<ScreenShareHost>(nullptr, &link);
    auto start = host->start(0);
    // The capture library is connecting and waits for the display's greeting.
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));
    std::unique_ptr<QLocalSocket> held(silent.nextPendingConnection());

    // As the session releases it: disposed, then deleted.
    QElapsedTimer going;
    going.start();
    quorvel::testing::run(host->dispose());
    host.reset();
    EXPECT_LT(going.elapsed(), ScreenShareHost::kStopWaitMs + 2000);

    // The next session's host does not enter the capture library while the first thread is
    // still inside it (the library takes capture calls from one thread at a time): no second
    // connection to the display.
    auto next = std::make_unique<ScreenShareHost>(nullptr, &link);
    auto nextStart = next->start(0);
    EXPECT_FALSE(waitUntil([&] { return silent.hasPendingConnections(); }, 1500ms))
        << "a second capture thread entered the capture library";

    // The display goes away: the first start fails, and its thread ends and is freed; then the
    // next host's start goes ahead (and fails too: there is no display any more).
    held.reset();
    silent.close();
    EXPECT_THROW(quorvel::testing::run(std::move(nextStart)), ScreenCaptureError);
    quorvel::testing::run(next->dispose());
    next.reset();
    // At most as many as before: an idle pool thread of an earlier test may end meanwhile.
    EXPECT_TRUE(waitUntil([&] { return threadCount() <= threadsBefore; }, 20s))
        << threadCount() << " threads, " << threadsBefore << " before";
}
