// The host's keyframe and desktop-state report after a real interruption of the media link. The
// whole test runs in a network namespace of its own (made in main() before any thread starts) where
// routing rules can blackhole everything but TCP to and from the signaling server's port: the
// WebRTC traffic stops while the signaling connection stays, and comes back when the rules go. The
// X display is reached through its socket file, which network namespaces do not hide.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <cstdlib>
#include <string>

#include "app/providers/session/link_cut.h"
#include "app/providers/session_media/session_media_support.h"
#include "services/screen/screen_share_host.h"
#include "support/session_pair.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

bool gOwnNamespace = false;

int keyframeCommands(const QSignalSpy& commands) {
    int n = 0;
    for (const auto& args : commands)
        n += args.at(0).value<CaptureCommand>().kind == CaptureCommand::Kind::keyframe;
    return n;
}

TEST(SessionMediaLink, HostSendsKeyframeAndDesktopStateWhenTheCutLinkReconnects) {
    if (!gOwnNamespace) GTEST_SKIP() << "needs root for a network namespace of its own";
    SignalServer server;
    SessionTimings timings;
    timings.deskReportPeriod = 200;
    Side host(urlOf(server), timings);
    Side controller(urlOf(server), timings);
    requestConnection(host, controller);
    grantAndConnect(host, controller, AccessMode::viewOnly);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return host.controller->hostPreviewFrames() != nullptr; }, 10'000));
    AckingViewer viewer(controller.controller->peer());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return viewer.find(0, [](const FramePacket& f) { return f.key; }) >= 0; }, 10'000));

    // The screen does not change: whatever frame comes after the reconnection, the host chose
    // to send it; the viewer asks for nothing after its first request.
    QSignalSpy commands(host.controller->hostPreviewFrames(), &ScreenShareHost::commandSent);
    // Nor does the desktop state change: a report after the reconnection is a repeat.
    int deskReports = 0;
    QObject::connect(controller.controller->peer()->messagesOn(SessionChannel::control),
                     &PeerChannel::textMessage, controller.controller,
                     [&deskReports](const QString& text) {
                         if (QJsonDocument::fromJson(text.toUtf8()).object().contains("desk"))
                             ++deskReports;
                     });
    size_t before = 0;
    {
        LinkCut cut(server.port());
        ASSERT_TRUE(cut.ok());
        ASSERT_TRUE(QTest::qWaitFor([&] { return host.controller->linkInterrupted(); }, 60'000));
        EXPECT_EQ(keyframeCommands(commands), 0);
        before = viewer.packets.size();
        cut.restore();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return !host.controller->linkInterrupted() &&
                       !controller.controller->linkInterrupted();
            },
            60'000));
    }
    EXPECT_GE(keyframeCommands(commands), 1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return viewer.find(before, [](const FramePacket& f) { return f.key; }) >= 0; },
        10'000));
    EXPECT_TRUE(QTest::qWaitFor([&] { return deskReports >= 1; }, 5'000));
    EXPECT_EQ(host.status(), SessionStatus::connected);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    gOwnNamespace = enterOwnNetworkNamespace();
    // Qt draws nothing here; only the native library uses the display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
