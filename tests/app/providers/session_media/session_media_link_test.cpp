// The host's keyframe and desktop-state report after a real interruption of the media link. The
// whole test runs in a network namespace of its own (made in main() before any thread starts) where
// routing rules can blackhole everything but TCP to and from the signaling server's port: the
// WebRTC traffic stops while the signaling connection stays, and comes back when the rules go. The
// X display is reached through its socket file, which network namespaces do not hide.
#include <gtest/gtest.h>

#include <sched.h>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <cstdlib>
#include <string>

#include "app/providers/session/session_fixture.h"
#include "app/providers/session_media/session_media_support.h"
#include "services/screen/screen_share_host.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

bool gOwnNamespace = false;

// Runs `ip` with the arguments (fixed texts and numbers only); true on success.
bool ip(const std::string& args) {
    return std::system(("ip " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// While it exists, only TCP to or from the server's port passes in this namespace. (The same
// rules as the link supervision test's, which keeps its own copy inside its file.)
class LinkCut {
public:
    explicit LinkCut(int serverPort) {
        const std::string port = std::to_string(serverPort);
        ok_ = true;
        for (const std::string f : {"-4", "-6"}) {
            ok_ = ok_ && ip(f + " rule add pref 40 ipproto tcp dport " + port + " lookup local") &&
                  ip(f + " rule add pref 41 ipproto tcp sport " + port + " lookup local") &&
                  ip(f + " rule add pref 50 blackhole");
        }
    }
    ~LinkCut() { restore(); }
    void restore() {
        if (restored_) return;
        restored_ = true;
        for (const char* family : {"-4", "-6"})
            for (const char* pref : {"50", "41", "40"})
                ip(std::string(family) + " rule del pref " + pref);
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    bool restored_ = false;
};

int keyframeCommands(const QSignalSpy& commands) {
    int n = 0;
    for (const auto& args : commands)
        n += args.at(0).toMap().value("cmd").toString() == QLatin1String("keyframe");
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
    QObject::connect(controller.controller->peer()->messagesOn(QStringLiteral("control")),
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
    // A network namespace of this process alone, before any thread exists; the server child
    // inherits it. The local routing rule moves behind the blackhole's place.
    if (unshare(CLONE_NEWNET) == 0) {
        gOwnNamespace = ip("link set lo up") && ip("-4 rule add pref 100 lookup local") &&
                        ip("-4 rule del pref 0") && ip("-6 rule add pref 100 lookup local") &&
                        ip("-6 rule del pref 0");
    }
    // Qt draws nothing here; only the native library uses the display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
