// Sessions under faults, with real components: two SessionControllers in one process against a
// real quorvel-signal, their peers in two network namespaces joined only by a forwarded link the
// test can make lossy, slow or cut; the host captures and injects on the test's own Xvfb, where
// an X client window over the whole screen both changes what is shown and records the input that
// arrives. Cases that need the namespaces skip without root.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "faults/fault_session.h"
#include "models/frame_packet.h"
#include "models/remote_input_event.h"
#include "services/screen/chunking.h"
#include "support/x11_input_observer.h"

using namespace quorvel;
using namespace quorvel::test;
using namespace std::chrono_literals;
using End = ImpairedLink::End;
using T = RemoteInputEventType;

namespace {

constexpr int kScreenW = 1920;
constexpr int kScreenH = 1080;

// ---- the link itself

// A UDP socket bound in one end's namespace; -1 on failure.
int udpSocketAt(ImpairedLink& link, End end, quint16 port) {
    if (!link.enter(end)) return -1;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    link.enterRoot();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, ImpairedLink::address(end).c_str(), &a.sin_addr);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Probe {
    int sent = 0;
    int received = 0;
    double minDelayMs = 1e9;
};

// Sends `count` datagrams from a to b, about 1 ms apart, and collects what arrives within
// 400 ms after the last.
Probe probe(int from, int to, int count) {
    using Clock = std::chrono::steady_clock;
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(47002);
    ::inet_pton(AF_INET, ImpairedLink::address(End::b).c_str(), &dest.sin_addr);
    Probe p;
    auto receive = [&](int waitMs) {
        pollfd pfd{to, POLLIN, 0};
        while (::poll(&pfd, 1, waitMs) > 0) {
            Clock::rep sentAt = 0;
            if (::recv(to, &sentAt, sizeof sentAt, 0) == sizeof sentAt) {
                ++p.received;
                const double ms = std::chrono::duration<double, std::milli>(
                                      Clock::now() - Clock::time_point(Clock::duration(sentAt)))
                                      .count();
                p.minDelayMs = std::min(p.minDelayMs, ms);
            }
            waitMs = 0;
        }
    };
    for (int i = 0; i < count; ++i) {
        const Clock::rep now = Clock::now().time_since_epoch().count();
        if (::sendto(from, &now, sizeof now, 0, reinterpret_cast<sockaddr*>(&dest), sizeof dest) ==
            sizeof now)
            ++p.sent;
        receive(1);
    }
    const auto end = Clock::now() + 400ms;
    while (Clock::now() < end) receive(50);
    return p;
}

TEST(ImpairedLinkTest, LossDelayAndCutReachTheKernelsOfBothEnds) {
    ImpairedLink link;
    if (!link.ready()) GTEST_SKIP() << "no impaired link: " << link.whyNot();
    const int a = udpSocketAt(link, End::a, 47001);
    const int b = udpSocketAt(link, End::b, 47002);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);

    const Probe clean = probe(a, b, 200);
    EXPECT_EQ(clean.received, clean.sent);
    EXPECT_LT(clean.minDelayMs, 50);

    link.set({.lossPercent = 5, .delayMs = 100});
    const Probe bad = probe(a, b, 600);
    EXPECT_EQ(bad.sent, 600);
    // 5 % of 600: the seeded generator drops about 30; far off either way means no loss or a
    // wrong rate.
    EXPECT_GT(bad.received, 540);
    EXPECT_LT(bad.received, 594);
    EXPECT_GE(bad.minDelayMs, 99);

    link.set({.cut = true});
    EXPECT_EQ(probe(a, b, 100).received, 0);
    link.set({});
    const Probe restored = probe(a, b, 100);
    EXPECT_EQ(restored.received, restored.sent);
    ::close(a);
    ::close(b);
}

// ---- sessions over the link

struct Session {
    Session(ImpairedLink& link, const QUrl& url, SessionTimings timings = {})
        : host(url, timings, peersAt(link, End::a)),
          controller(url, timings, peersAt(link, End::b)) {}
    // Peers on loopback: for the faults that are not the network's.
    explicit Session(const QUrl& url, SessionTimings timings = {})
        : host(url, timings), controller(url, timings) {}

    // Connects in `mode`, waits until input can flow and the first picture is there.
    void connect(AccessMode mode) {
        requestConnection(host, controller);
        grantAndConnect(host, controller, mode);
        ASSERT_EQ(host.status(), SessionStatus::connected) << host.describe();
        ASSERT_TRUE(waitUntil(
            [&] {
                return host.controller->inputTransportReady() &&
                       controller.controller->inputTransportReady();
            },
            20s));
        picture = std::make_unique<Picture>(controller.controller);
        ASSERT_TRUE(waitUntil([&] { return !picture->image().isNull(); }, 20s));
    }
    void changeMode(AccessMode mode) {
        wait(host.controller->changeMode(mode));
        ASSERT_TRUE(waitUntil([&] { return controller.mode() == mode; }, 20s));
    }
    bool bothConnected() const {
        return host.status() == SessionStatus::connected &&
               controller.status() == SessionStatus::connected;
    }

    Side host;
    Side controller;
    std::unique_ptr<Picture> picture;
};

class FaultScenarios : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(observer.ok()) << "no X display (the test runs under scripts/with-xvfb)";
        observer.setScreenSaverActive(false);
        observer.fill(0x000000, 0, 0, kScreenW, kScreenH);
        observer.discardPending();
    }

    // Paints the whole host screen in `rgb` and answers how long the controller's picture took
    // to show it (nothing when it did not within `limit`).
    std::optional<qint64> pictureFollows(Session& s, unsigned long rgb,
                                         std::chrono::milliseconds limit, int w = kScreenW,
                                         int h = kScreenH) {
        QElapsedTimer since;
        observer.fill(rgb, 0, 0, w, h);
        since.start();
        if (!waitUntil([&] { return s.picture->shows(rgb, w, h); }, limit)) return std::nullopt;
        return since.elapsed();
    }

    // Clicks at `count` distinct places and types a word; every press lands where it was sent
    // and in the order sent.
    void inputArrivesInOrder(Session& s, int count, int originX = 200, int originY = 150) {
        observer.discardPending();
        for (int i = 0; i < count; ++i) {
            const int x = originX + 37 * i, y = originY + 23 * i;
            s.controller.controller->sendControllerInputEvent(
                RemoteInputEvent::button(T::mouseLeftDown, x, y));
            s.controller.controller->sendControllerInputEvent(
                RemoteInputEvent::button(T::mouseLeftUp, x, y));
        }
        s.controller.controller->sendControllerText(QStringLiteral("order"));
        for (int i = 0; i < count; ++i) {
            const auto press = awaitInput(observer, SeenInput::buttonPress, 10s);
            ASSERT_TRUE(press) << "press " << i << " did not arrive";
            EXPECT_EQ(press->rootX, originX + 37 * i) << i;
            EXPECT_EQ(press->rootY, originY + 23 * i) << i;
        }
        EXPECT_EQ(awaitTypedKeys(observer, 5),
                  (std::vector<unsigned long>{'o', 'r', 'd', 'e', 'r'}));
    }

    ImpairedLink link;
    X11InputObserver observer;
};

#define REQUIRE_LINK() \
    if (!link.ready()) GTEST_SKIP() << "no impaired link: " << link.whyNot()

// What the host may grow by under an input flood. A sanitized build also holds freed memory
// back for a while (its quarantine, 256 MiB by default) to catch late uses.
#ifdef __SANITIZE_ADDRESS__
constexpr qint64 kFloodGrowthKiB = (200 + 256) * 1024;
#else
constexpr qint64 kFloodGrowthKiB = 200 * 1024;
#endif

qint64 steadyMicros() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Where a change's time went on the link, from the host's side (end a): how many packets of
// frame data it sent (retransmissions included; acknowledgements, pings and the like are
// smaller) and how many of them the link lost, when the last one left, and the longest pause
// between two of them (a wait for the transport's retransmission timer shows as one).
std::string describeTransfer(const std::vector<ImpairedLink::TracedPacket>& trace, qint64 fromUs,
                             qint64 toUs) {
    constexpr std::uint32_t kDataBytes = 200;
    int sent = 0, lost = 0;
    qint64 first = -1, last = -1, longestGap = 0;
    for (const auto& p : trace) {
        if (!p.fromA || p.bytes < kDataBytes || p.atUs < fromUs || p.atUs > toUs) continue;
        ++sent;
        if (p.dropped) ++lost;
        if (first < 0) first = p.atUs;
        if (last >= 0) longestGap = std::max(longestGap, p.atUs - last);
        last = p.atUs;
    }
    if (sent == 0) return "no packets of frame data";
    return std::to_string(sent) + " data packets (" + std::to_string(lost) +
           " lost), first after " + std::to_string((first - fromUs) / 1000) + " ms, last after " +
           std::to_string((last - fromUs) / 1000) + " ms, longest pause " +
           std::to_string(longestGap / 1000) + " ms";
}

TEST_F(FaultScenarios, LossyDelayedLinkKeepsThePictureFollowingAndInputInOrder) {
    REQUIRE_LINK();
    link.set({.lossPercent = 5, .delayMs = 100});
    SignalServer server;
    Session s(link, urlOf(server));
    s.connect(AccessMode::fullControl);
    ASSERT_TRUE(pictureFollows(s, 0x204080, 20s)) << "no first picture over the lossy link";

    // Each change is one full-screen frame, some 12 packets on this slow link's quality. A loss at
    // a frame's tail waits for the retransmission timer (about 0.6 s here), and a retransmission
    // lost as well waits at most a second more; a lost acknowledgement can hold the next frame
    // back as long. Half a second for most changes, 1.5 s for nineteen in twenty, rarely over
    // 2 s. Every change must show within 4 s, and half of them within 2 s; the breakdown per
    // change shows where a slow one spent its time.
    std::vector<qint64> latencies;
    std::string log, breakdown;
    link.setTracing(true);
    for (unsigned long rgb : {0xe03020UL, 0x20c040UL, 0x3050f0UL, 0xf0f0f0UL, 0x606000UL,
                              0x00a0a0UL, 0xa000a0UL, 0x808080UL}) {
        const qint64 startUs = steadyMicros();
        const auto took = pictureFollows(s, rgb, 4s);
        EXPECT_TRUE(took) << "the picture did not show " << std::hex << rgb << " within 4 s";
        latencies.push_back(took.value_or(4'000));
        log += std::to_string(took.value_or(-1)) + " ";
        breakdown += "  " + std::to_string(took.value_or(-1)) +
                     " ms: " + describeTransfer(link.traced(), startUs, steadyMicros()) + "\n";
    }
    link.setTracing(false);
    std::cout << "picture latency over 5 % loss, 100 ms each way (ms): " << log
              << "\nlink: " << link.forwarded() << " packets forwarded, " << link.dropped()
              << " dropped\nper change:\n"
              << breakdown;
    std::sort(latencies.begin(), latencies.end());
    EXPECT_LE(latencies[latencies.size() / 2 - 1], 2'000) << "median over 2 s: " << log;
    inputArrivesInOrder(s, 20);
    EXPECT_GT(link.dropped(), 0u);
    EXPECT_TRUE(s.bothConnected());
}

TEST_F(FaultScenarios, LinkCutForTenSecondsRecoversOnItsOwn) {
    REQUIRE_LINK();
    SignalServer server;
    Session s(link, urlOf(server));
    s.connect(AccessMode::fullControl);
    QSignalSpy restarts(s.host.controller, &SessionController::iceRestartOffered);

    link.set({.cut = true});
    QElapsedTimer cut;
    cut.start();
    ASSERT_TRUE(waitUntil([&] { return s.host.controller->linkInterrupted(); }, 30s));
    // The cut lasts 10 s in all; the result only says whether the time has passed.
    (void)waitUntil([&] { return cut.elapsed() >= 10'000; }, 11s);
    EXPECT_TRUE(s.bothConnected());
    link.set({});

    ASSERT_TRUE(waitUntil(
        [&] {
            return !s.host.controller->linkInterrupted() &&
                   !s.controller.controller->linkInterrupted();
        },
        30s))
        << s.host.describe();
    EXPECT_GE(restarts.count(), 1);
    EXPECT_TRUE(s.bothConnected());
    EXPECT_TRUE(pictureFollows(s, 0x10a0a0, 10s)) << "no picture after the link came back";
    inputArrivesInOrder(s, 3);
}

TEST_F(FaultScenarios, ServerKilledMidSessionKeepsTheSessionAndANewOneStartsOnceItIsBack) {
    REQUIRE_LINK();
    SignalServer server;
    Session s(link, urlOf(server));
    s.connect(AccessMode::fullControl);

    server.kill();
    ASSERT_TRUE(waitUntil(
        [&] {
            return !s.host.controller->signalingUp() && !s.controller.controller->signalingUp();
        },
        20s));
    EXPECT_TRUE(s.bothConnected());
    EXPECT_TRUE(pictureFollows(s, 0xc08020, 5s)) << "no picture without the server";
    inputArrivesInOrder(s, 3);
    s.changeMode(AccessMode::guide);  // over the control channel

    server.restart();
    // Both sides resume their signaling connection: the restarted server still knows the
    // session's tokens. Resumed for good, not only for the moment an attempt is connected (a
    // rejected resume drops the connection's standing again at once).
    QElapsedTimer sinceRestart;
    sinceRestart.start();
    auto bothUp = [&] {
        return s.host.controller->signalingUp() && s.controller.controller->signalingUp();
    };
    ASSERT_TRUE(waitUntil(bothUp, 40s)) << s.host.describe() << " / " << s.controller.describe();
    std::cout << "signaling resumed " << sinceRestart.elapsed() << " ms after the restart\n";
    EXPECT_FALSE(waitUntil([&] { return !bothUp(); }, 3s))
        << "the resume did not hold: " << s.host.describe() << " / " << s.controller.describe();
    EXPECT_TRUE(s.bothConnected());
    EXPECT_TRUE(pictureFollows(s, 0x40c0c0, 5s));

    // The session ends and a new one starts through the restarted server.
    s.picture.reset();
    wait(s.host.controller->endSession());
    ASSERT_TRUE(waitUntil([&] { return s.controller.status() != SessionStatus::connected; }, 20s));
    s.connect(AccessMode::fullControl);
    EXPECT_TRUE(pictureFollows(s, 0x8040c0, 10s));
    inputArrivesInOrder(s, 2);
}

// The Xvfb screen at another size, through a RandR mode of its own; the screen's own size again
// and the mode removed on destruction.
class ScreenMode {
public:
    ScreenMode() = default;
    ~ScreenMode() {
        xrandr("--delmonitor quorvel-right");
        xrandr("--delmonitor quorvel-left");
        xrandr("--output screen --mode 1920x1080");
        if (added_) {
            xrandr("--delmode screen quorvel-small");
            xrandr("--rmmode quorvel-small");
        }
    }
    bool resize(int w, int h) {
        const std::string mode =
            "quorvel-small 60 " + std::to_string(w) + " " + std::to_string(w + 20) + " " +
            std::to_string(w + 40) + " " + std::to_string(w + 60) + " " + std::to_string(h) + " " +
            std::to_string(h + 10) + " " + std::to_string(h + 20) + " " + std::to_string(h + 30);
        added_ = xrandr("--newmode " + mode) && xrandr("--addmode screen quorvel-small");
        return added_ && xrandr("--output screen --mode quorvel-small");
    }
    bool fullSize() { return xrandr("--output screen --mode 1920x1080"); }
    // A second monitor: the screen's right `rightWidth` pixels become a monitor of their own.
    bool addMonitor(int rightWidth) {
        const std::string h = std::to_string(kScreenH),
                          left = std::to_string(kScreenW - rightWidth);
        return xrandr("--setmonitor quorvel-left " + left + "/300x" + h + "/200+0+0 screen") &&
               xrandr("--setmonitor quorvel-right " + std::to_string(rightWidth) + "/100x" + h +
                      "/200+" + left + "+0 none");
    }

private:
    static bool xrandr(const std::string& args) {
        return std::system(("xrandr " + args + " >/dev/null 2>&1").c_str()) == 0;
    }
    bool added_ = false;
};

void clickLandsAt(Session& s, X11InputObserver& observer, int x, int y, int expectX, int expectY) {
    observer.discardPending();
    s.controller.controller->sendControllerInputEvent(
        RemoteInputEvent::button(T::mouseLeftDown, x, y));
    s.controller.controller->sendControllerInputEvent(
        RemoteInputEvent::button(T::mouseLeftUp, x, y));
    const auto press = awaitInput(observer, SeenInput::buttonPress, 10s);
    ASSERT_TRUE(press) << "no click for " << x << "," << y;
    EXPECT_EQ(press->rootX, expectX);
    EXPECT_EQ(press->rootY, expectY);
}

TEST_F(FaultScenarios, ResizedDisplayAndAddedMonitorArePictureAndClickTargets) {
    SignalServer server;
    Session s(urlOf(server));
    s.connect(AccessMode::fullControl);
    ASSERT_TRUE(pictureFollows(s, 0x2080f0, 10s));

    ScreenMode screen;
    ASSERT_TRUE(screen.resize(1280, 720)) << "xrandr could not resize the display";
    EXPECT_TRUE(pictureFollows(s, 0xf08020, 10s, 1280, 720))
        << "picture " << s.picture->image().width() << "x" << s.picture->image().height();
    clickLandsAt(s, observer, 1000, 600, 1000, 600);
    clickLandsAt(s, observer, 1279, 719, 1279, 719);

    // Back to full size, then a second monitor appears on the right: the picture is the
    // monitor shared now, whichever it is, and clicks land in it.
    ASSERT_TRUE(screen.fullSize());
    observer.coverScreen();
    EXPECT_TRUE(pictureFollows(s, 0x30d060, 10s));
    ASSERT_TRUE(screen.addMonitor(640));
    observer.fill(0x905090, 0, 0, kScreenW, kScreenH);
    ASSERT_TRUE(waitUntil(
        [&] {
            const int w = s.picture->image().width();
            return (w == kScreenW || w == kScreenW - 640) &&
                   s.picture->shows(0x905090, w, kScreenH);
        },
        10s))
        << "picture " << s.picture->image().width() << "x" << s.picture->image().height();
    const int shownWidth = s.picture->image().width();
    std::cout << "shared after the monitor was added: " << shownWidth << " wide\n";
    clickLandsAt(s, observer, shownWidth - 10, 500, shownWidth - 10, 500);
    EXPECT_TRUE(s.bothConnected());
}

long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// A controller that ignores its own input pacing: `perTick` events every 10 ms straight onto
// the peer's input channels (moves on the unreliable one, the rest on the reliable one).
class InputFlood {
public:
    InputFlood(WebRtcPeer* peer, int perTick) : peer_(peer), perTick_(perTick) {
        QObject::connect(&timer_, &QTimer::timeout, [this] { burst(); });
    }
    void start() { timer_.start(10); }
    void stop() { timer_.stop(); }
    int sent() const { return sent_; }
    int presses() const { return presses_; }
    bool movesOnly = false;

private:
    void burst() {
        for (int i = 0; i < perTick_; ++i, ++n_) {
            const int x = 100 + n_ % 1500, y = 100 + (n_ / 7) % 800;
            RemoteInputEvent e = RemoteInputEvent::mouseMove(x, y);
            if (!movesOnly) {
                switch (n_ % 6) {
                    case 1:
                        e = RemoteInputEvent::button(T::mouseLeftDown, x, y);
                        break;
                    case 2:
                        e = RemoteInputEvent::button(T::mouseLeftUp, x, y);
                        break;
                    case 3:
                        e = RemoteInputEvent::key(65 + n_ % 26, true);
                        break;
                    case 4:
                        e = RemoteInputEvent::key(65 + n_ % 26, false);
                        break;
                    case 5:
                        e = RemoteInputEvent::wheel(x, y, 120);
                        break;
                    default:
                        break;
                }
            }
            const SessionChannel channel =
                e.type() == T::mouseMove ? SessionChannel::fast : SessionChannel::input;
            try {
                peer_->sendText(channel, QString::fromUtf8(e.withSeq(seq_++).toJsonText()));
                ++sent_;
                if (e.type() == T::mouseLeftDown) ++presses_;
            } catch (const std::exception&) {
            }
        }
    }
    WebRtcPeer* peer_;
    int perTick_;
    QTimer timer_;
    int n_ = 0, seq_ = 1'000'000, sent_ = 0, presses_ = 0;
};

// The longest gap between two ticks of a 20 ms timer while `run` waits: how long the event
// loop the host shares with everything else was held up.
struct LoopWatch {
    LoopWatch() {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (last.isValid())
                worst = std::max(worst, last.restart());
            else
                last.start();
            rssMaxKiB = std::max(rssMaxKiB, residentKiB());
        });
        timer.start(20);
    }
    QTimer timer;
    QElapsedTimer last;
    qint64 worst = 0;
    long rssMaxKiB = 0;
};

TEST_F(FaultScenarios, InputFloodKeepsTheHostResponsiveAndInjectsNothingOutsideFullControl) {
    SignalServer server;
    Session s(urlOf(server));
    s.connect(AccessMode::guide);
    observer.discardPending();
    const long rssBefore = residentKiB();
    WebRtcPeer* controllerPeer = s.controller.controller->peer();
    // Every press the host receives shows as a tap, in every mode: the count of what arrived.
    QSignalSpy taps(s.host.controller, &SessionController::tapIndicator);

    // 10,000 events a second for 5 s in Guide: the mode changes to View only and back while it
    // runs, and nothing reaches the host's display.
    InputFlood flood(controllerPeer, 100);
    LoopWatch watch;
    flood.start();
    QElapsedTimer clock;
    clock.start();
    (void)waitUntil([&] { return clock.elapsed() >= 2'000; }, 3s);
    QElapsedTimer modeChange;
    modeChange.start();
    s.changeMode(AccessMode::viewOnly);
    const qint64 modeChangeMs = modeChange.elapsed();
    s.changeMode(AccessMode::guide);
    (void)waitUntil([&] { return clock.elapsed() >= 5'000; }, 4s);
    flood.stop();
    const qint64 floodMs = clock.restart();
    // The reliable channel delivers every press; the flood is over once the host has them all.
    EXPECT_TRUE(waitUntil([&] { return taps.count() == flood.presses(); }, 60s))
        << taps.count() << " of " << flood.presses() << " presses arrived";
    const qint64 drainMs = clock.elapsed();
    EXPECT_FALSE(awaitInput(
        observer, [](const SeenInput&) { return true; }, 500ms))
        << "input reached the host display outside Full Control";
    std::cout << "flood: " << flood.sent() << " events in " << floodMs << " ms, all received "
              << drainMs << " ms later; longest event-loop stall " << watch.worst
              << " ms; mode change " << modeChangeMs << " ms; RSS " << rssBefore / 1024 << " -> "
              << watch.rssMaxKiB / 1024 << " MiB\n";
    EXPECT_GT(flood.sent(), 30'000);
    EXPECT_LT(watch.worst, 1'000);
    EXPECT_LT(modeChangeMs, 3'000);

    // In Full Control a flood of moves is injected, but the host does not fall behind: once the
    // flooding side's own queue has drained, a click lands at once and where it was sent.
    s.changeMode(AccessMode::fullControl);
    InputFlood moves(controllerPeer, 100);
    moves.movesOnly = true;
    clock.restart();
    moves.start();
    (void)waitUntil([&] { return clock.elapsed() >= 3'000; }, 4s);
    moves.stop();
    clock.restart();
    EXPECT_TRUE(waitUntil(
        [&] {
            return controllerPeer->bufferedAmount(SessionChannel::fast) == 0 &&
                   controllerPeer->bufferedAmount(SessionChannel::input) == 0;
        },
        60s));
    const qint64 sendQueueMs = clock.elapsed();
    QElapsedTimer clickTook;
    clickTook.start();
    clickLandsAt(s, observer, 777, 444, 777, 444);
    std::cout << "moves: " << moves.sent() << "; the flooding side's queue drained in "
              << sendQueueMs << " ms; a click then took " << clickTook.elapsed() << " ms; RSS max "
              << watch.rssMaxKiB / 1024 << " MiB\n";
    EXPECT_LT(clickTook.elapsed(), 2'000);
    EXPECT_LT(watch.rssMaxKiB - rssBefore, kFloodGrowthKiB) << "memory grew under the flood";
    EXPECT_TRUE(s.bothConnected());
}

// Junk for every channel: bytes that are no message, text that is no JSON, JSON of the wrong
// shape, and messages cut short.
QList<QByteArray> junkBinary(QRandomGenerator& random) {
    QList<QByteArray> out;
    for (int size : {0, 1, 3, 17, 64, 1000, 16000}) {
        QByteArray b(size, Qt::Uninitialized);
        for (auto& c : b) c = static_cast<char>(random.bounded(256));
        out << b;
    }
    return out;
}

QStringList junkText(QRandomGenerator& random) {
    QStringList out = {
        QString(), QStringLiteral("{"), QStringLiteral("[]"), QStringLiteral("null"),
        QStringLiteral("12345678901234567890"), QStringLiteral("{\"t\":"),
        QStringLiteral("{\"t\":null,\"x\":\"y\"}"), QStringLiteral("{\"c\":[1,2,\"x\"]}"),
        QStringLiteral("{\"desk\":{\"w\":-1,\"h\":1e308}}"), QStringLiteral("{\"mode\":42}"),
        QStringLiteral("{\"type\":{}}"), QString(20000, QLatin1Char('[')),
        QStringLiteral("\"\\ud800\""),
        // Control messages of the wrong type or out of range.
        QStringLiteral("{\"bye\":\"1\"}"), QStringLiteral("{\"bye\":2}"),
        QStringLiteral("{\"trust\":123,\"from\":[]}"), QStringLiteral("{\"trust\":\"short\"}"),
        QStringLiteral("{\"desk\":1.5}"), QStringLiteral("{\"desk\":1e300}"),
        QStringLiteral("{\"mode\":\"owner\"}"), QStringLiteral("{\"mode\":null}"),
        // Chunk headers that lie about what follows.
        QStringLiteral("{\"id\":-1,\"totalBytes\":-5,\"chunkCount\":0}"),
        QStringLiteral("{\"id\":1,\"totalBytes\":9999999999999,\"chunkCount\":1}"),
        QStringLiteral("{\"id\":2,\"totalBytes\":100,\"chunkCount\":100000}")};
    QString noise;
    for (int i = 0; i < 200; ++i) noise += QChar(char16_t(0x20 + random.bounded(0x2000)));
    out << noise;
    return out;
}

// Payloads that pass the chunking but not the decoding: a JPEG start with noise after it, a real
// JPEG cut short, and delta packets whose rectangles hold noise or lie about their size.
QByteArray junkPicture(QRandomGenerator& random, int kind = -1) {
    static const QByteArray jpeg = [] {
        QImage image(256, 128, QImage::Format_RGB32);
        image.fill(QColor(30, 200, 90));
        QByteArray out;
        QBuffer buffer(&out);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG");
        return out;
    }();
    QByteArray noise(int(random.bounded(20, 4000)), Qt::Uninitialized);
    for (auto& c : noise) c = static_cast<char>(random.bounded(256));
    switch (kind >= 0 ? kind : int(random.bounded(4))) {
        case 0:
            return QByteArray("\xff\xd8", 2) + noise;
        case 1:
            return jpeg.left(int(random.bounded(2, int(jpeg.size()))));
        case 2:
            return FramePacket::buildDelta(true, 1920, 1080, {{0, 0, 256, 128, noise}});
        default:
            // The rectangle says 16 x 16, the JPEG inside is 256 x 128.
            return FramePacket::buildDelta(false, 1920, 1080, {{100, 100, 16, 16, jpeg}});
    }
}

// Sends a payload on a channel as the chunking does: its header, then its pieces.
void sendChunked(WebRtcPeer* peer, SessionChannel channel, const QByteArray& payload, qint64 id) {
    const qsizetype piece = ChunkedSender::kChunkSize;
    const qint64 count = std::max<qint64>(1, (payload.size() + piece - 1) / piece);
    peer->sendText(channel, ChunkHeader{id, payload.size(), count}.toJsonText());
    for (qsizetype at = 0; at < payload.size(); at += piece)
        peer->sendBinary(channel, payload.mid(at, piece));
}

TEST_F(FaultScenarios, PeerSendingGarbageOnEveryChannelForThirtySecondsDoesNotStopTheSession) {
    REQUIRE_LINK();
    SignalServer server;
    Session s(link, urlOf(server));
    s.connect(AccessMode::fullControl);
    QRandomGenerator random(21);
    WebRtcPeer* fromController = s.controller.controller->peer();
    WebRtcPeer* fromHost = s.host.controller->peer();
    int sent = 0, refused = 0;
    QElapsedTimer running;
    running.start();
    QTimer pump;
    QObject::connect(&pump, &QTimer::timeout, [&] {
        for (WebRtcPeer* peer : {fromController, fromHost}) {
            for (SessionChannel channel : kSessionChannels) {
                // Keeps the stack's queue short: garbage must not starve the real traffic.
                if (peer->bufferedAmount(channel) > 256 * 1024) continue;
                try {
                    const auto binary = junkBinary(random);
                    peer->sendBinary(channel, binary[random.bounded(binary.size())]);
                    const auto text = junkText(random);
                    peer->sendText(channel, text[random.bounded(text.size())]);
                    sendChunked(peer, channel, junkPicture(random), random.bounded(1000));
                    sent += 3;
                } catch (const std::exception&) {
                    ++refused;  // a channel the peer has not opened
                }
            }
        }
    });
    pump.start(20);
    (void)waitUntil([&] { return running.elapsed() >= 30'000 || !s.bothConnected(); }, 31s);
    pump.stop();
    std::cout << "garbage messages sent: " << sent << " (refused by a closed channel: " << refused
              << ")\n";
    EXPECT_TRUE(s.bothConnected()) << s.host.describe() << " / " << s.controller.describe();
    EXPECT_GT(sent, 10'000);

    // The session goes on: picture, input and a mode change.
    const auto recovered = pictureFollows(s, 0x70a030, 10s);
    EXPECT_TRUE(recovered);
    std::cout << "picture back after " << recovered.value_or(-1) << " ms\n";
    inputArrivesInOrder(s, 3);
    s.changeMode(AccessMode::viewOnly);
}

}  // namespace

namespace {

// A picture that fails to decode must not spoil the decoder for the ones after it: each kind of
// corrupt payload, several times (the decoding threads are reused), then a good keyframe.
TEST(CorruptPictures, DoNotStopLaterPicturesFromDecoding) {
    QImage good(640, 360, QImage::Format_RGB32);
    good.fill(QColor(10, 200, 10));
    QByteArray keyframe;
    QBuffer buffer(&keyframe);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(good.save(&buffer, "JPEG"));
    for (int kind = 0; kind < 4; ++kind) {
        QRandomGenerator random(kind);
        int acks = 0, fed = 0;
        FrameCompositor compositor([] {}, [&] { ++acks; });
        for (int i = 0; i < 8; ++i) {
            compositor.onPayload(junkPicture(random, kind));
            ++fed;
            ASSERT_TRUE(waitUntil([&] { return acks == fed; }, 5s)) << kind;
        }
        compositor.onPayload(keyframe);
        ++fed;
        ASSERT_TRUE(waitUntil([&] { return acks == fed; }, 5s)) << kind;
        ASSERT_EQ(compositor.currentImage().size(), good.size()) << "after corrupt kind " << kind;
        const QColor c = compositor.currentImage().pixelColor(320, 180);
        EXPECT_NEAR(c.green(), 200, 24) << kind;
    }
}

}  // namespace
