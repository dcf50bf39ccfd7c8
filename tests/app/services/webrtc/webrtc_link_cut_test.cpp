// A peer whose other side disappears without a word (no DTLS or SCTP goodbye) must be reported
// disconnected or failed within seconds, not minutes: the other side's process killed, frozen,
// or its link dropped between two network namespaces.

#include "services/webrtc/webrtc_peer.h"
#include "webrtc_test_support.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <unistd.h>
#include <csignal>

namespace quorvel::testing {
namespace {

// Applies the child's answer, then feeds it the candidates that arrived before the answer.
// remoteSet is set before the flush, so a candidate that arrives while the flush is suspended goes
// to addOne and is never appended to the list being iterated. readChild starts this task without
// awaiting it, so failures are kept in errors rather than thrown.
QCoro::Task<> applyAndAdd(WebRtcPeer* peer, QString answer, std::vector<QJsonObject>* early,
                          bool* remoteSet, std::vector<std::string>* errors) {
    try {
        co_await peer->applyAnswer(answer);
        *remoteSet = true;
        for (const auto& c : *early) co_await peer->addRemoteIceCandidate(c);
        early->clear();
    } catch (const std::exception& e) {
        errors->push_back(e.what());
    }
}

// Adds one remote candidate in a task nobody awaits; a failure is recorded in errors, which SetUp
// requires to be empty.
QCoro::Task<> addOne(WebRtcPeer* peer, QJsonObject c, std::vector<std::string>* errors) {
    try {
        co_await peer->addRemoteIceCandidate(c);
    } catch (const std::exception& e) {
        errors->push_back(e.what());
    }
}

// The host in this process, the controller in a child process; connected over loopback.
class ChildPeerLink : public ::testing::Test {
protected:
    // The child is started first so the offer written below has a reader. Every signal is
    // connected before the offer is made, so no state change, candidate or echo is missed. The
    // control channel opening only proves setup finished; the echo round trip proves text flows
    // both ways.
    void SetUp() override {
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Started without --host, the child acts as the controller: it answers the offer and
        // echoes every text sent on control.
        child.start(qEnvironmentVariable("QUORVEL_BIN_DIR") + QStringLiteral("/webrtc_peer_child"));
        ASSERT_TRUE(child.waitForStarted(10'000));
        host.initialize();
        QObject::connect(&host, &WebRtcPeer::connectionStateChanged, &host,
                         [this](WebRtcPeer::ConnectionState s) { states.push_back(s); });
        QObject::connect(&host, &WebRtcPeer::localCandidate, &host, [this](const QJsonObject& c) {
            writeLine({{"type", "candidate"}, {"candidate", c}});
        });
        QObject::connect(&child, &QProcess::readyReadStandardOutput, &host,
                         [this] { readChild(); });
        auto* control = host.messagesOn(SessionChannel::control);
        QObject::connect(control, &PeerChannel::textMessage, &host,
                         [this](const QString& t) { echoes.push_back(t); });

        writeLine({{"type", "offer"}, {"sdp", run(host.createOfferAsHost())}});
        run(host.waitUntilOpen(SessionChannel::control), 30s);
        ASSERT_TRUE(echoed(QStringLiteral("ping")));
        // The last reported state must be connected before a test cuts anything, so a later
        // disconnected or failed state can only come from the cut.
        ASSERT_EQ(states.back(), WebRtcPeer::ConnectionState::connected);
        EXPECT_TRUE(errors.empty());
    }

    void TearDown() override {
        // SIGKILL also ends a child that a test left stopped with SIGSTOP, so TearDown does not
        // block on it. The host is disposed only after the child is gone.
        if (child.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            child.waitForFinished(5'000);
        }
        run(host.dispose());
    }

    // Counts echoes before sending, then succeeds once a newer echo arrives and the newest one
    // equals text. An old echo of the same text does not count.
    bool echoed(const QString& text) {
        const size_t before = echoes.size();
        host.sendText(SessionChannel::control, text);
        return waitUntil([&] { return echoes.size() > before && echoes.back() == text; }, 10s);
    }

    // Either state counts as the interruption being noticed; the tests only require that one of
    // them is reported.
    bool interrupted() const {
        return states.back() == WebRtcPeer::ConnectionState::disconnected ||
               states.back() == WebRtcPeer::ConnectionState::failed;
    }

    void writeLine(const QJsonObject& o) {
        child.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
    }

    // Stdout arrives in arbitrary pieces. Complete lines are parsed and removed, and a trailing
    // partial line stays in pending for the next read. Candidates are held in early until the
    // answer has been applied, because the peer cannot take a candidate before its remote
    // description exists.
    void readChild() {
        pending += child.readAllStandardOutput();
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QJsonObject m = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            if (m.value("type") == QLatin1String("answer")) {
                applyAndAdd(&host, m.value("sdp").toString(), &early, &remoteSet, &errors);
            } else if (m.value("type") == QLatin1String("candidate")) {
                const QJsonObject c = m.value("candidate").toObject();
                if (remoteSet) {
                    addOne(&host, c, &errors);
                } else {
                    early.push_back(c);
                }
            }
        }
    }

    QProcess child;
    // No ICE servers and loopback only, so the host's candidates match what the child offers when
    // it runs without --all-adapters.
    WebRtcPeer host{QList<QVariantMap>{}, WebRtcPeer::NetworkScope::loopbackOnly};
    std::vector<WebRtcPeer::ConnectionState> states;
    std::vector<QString> echoes;
    std::vector<QJsonObject> early;
    std::vector<std::string> errors;
    QByteArray pending;
    bool remoteSet = false;
};

// The wait allows 40 s but the test requires under 15 s. A slow report still prints its state and
// elapsed time instead of only timing out.
TEST_F(ChildPeerLink, KilledPeerIsReportedDisconnectedWithinSeconds) {
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    QElapsedTimer cut;
    cut.start();
    ASSERT_TRUE(waitUntil([&] { return interrupted(); }, 40s))
        << "still " << static_cast<int>(states.back());
    std::cout << "reported " << static_cast<int>(states.back()) << " after " << cut.elapsed()
              << " ms\n";
    EXPECT_LT(cut.elapsed(), 15'000);
}

// A frozen peer keeps its socket, so nothing tells the host: no error, no ICMP, just silence,
// like a cable pulled. Once it runs again the same connection carries on.
TEST_F(ChildPeerLink, SilentPeerIsReportedDisconnectedAndRecoversWhenItComesBack) {
    ::kill(static_cast<pid_t>(child.processId()), SIGSTOP);
    QElapsedTimer cut;
    cut.start();
    ASSERT_TRUE(waitUntil([&] { return interrupted(); }, 40s))
        << "still " << static_cast<int>(states.back());
    std::cout << "reported " << static_cast<int>(states.back()) << " after " << cut.elapsed()
              << " ms\n";
    EXPECT_LT(cut.elapsed(), 15'000);

    ::kill(static_cast<pid_t>(child.processId()), SIGCONT);
    // Recovery is only checked when the cut was reported as disconnected. A failed state is
    // accepted above and is not expected to come back, so that branch checks nothing more.
    if (states.back() == WebRtcPeer::ConnectionState::disconnected) {
        EXPECT_TRUE(waitUntil(
            [&] { return states.back() == WebRtcPeer::ConnectionState::connected; }, 20s));
        EXPECT_TRUE(echoed(QStringLiteral("back again")));
    }
}

// ---------------------------------------------------------------------------------------------
// Two peers in two network namespaces of this test, joined by a veth pair, each using every
// adapter but loopback as the app does; the link is then dropped on the controller's side.

bool ip(const QStringList& args) {
    // Runs the ip tool with its output forwarded. It succeeds only on a normal exit with code 0
    // within 10 s.
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral("ip"), args);
    return p.waitForFinished(10'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

class NamespacePeers : public ::testing::Test {
protected:
    void SetUp() override {
        // The tag is the pid modulo 100,000, at most five digits. It keeps the names of
        // concurrently running test processes apart, and "qvh" or "qvc" plus the tag stays well
        // under the Linux 15-character interface name limit.
        const QString tag = QString::number(::getpid() % 100'000);
        nsHost = QStringLiteral("qvwh") + tag;
        nsController = QStringLiteral("qvwc") + tag;
        vethHost = QStringLiteral("qvh") + tag;
        vethController = QStringLiteral("qvc") + tag;
        ASSERT_TRUE(ip({"netns", "add", nsHost}));
        ASSERT_TRUE(ip({"netns", "add", nsController}));
        ASSERT_TRUE(ip({"link", "add", vethHost, "type", "veth", "peer", "name", vethController}));
        ASSERT_TRUE(ip({"link", "set", vethHost, "netns", nsHost}));
        ASSERT_TRUE(ip({"link", "set", vethController, "netns", nsController}));
        // A /30 leaves exactly two host addresses, .1 and .2, which puts the two ends on one
        // subnet with no routing needed.
        ASSERT_TRUE(ip({"-n", nsHost, "addr", "add", "10.231.77.1/30", "dev", vethHost}));
        ASSERT_TRUE(
            ip({"-n", nsController, "addr", "add", "10.231.77.2/30", "dev", vethController}));
        ASSERT_TRUE(ip({"-n", nsHost, "link", "set", vethHost, "up"}));
        ASSERT_TRUE(ip({"-n", nsController, "link", "set", vethController, "up"}));

        const QString childPath = qEnvironmentVariable("QUORVEL_BIN_DIR") + "/webrtc_peer_child";
        for (auto* p : {&host, &controller}) {
            p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            QObject::connect(p, &QProcess::readyReadStandardOutput, p, [this, p] { relay(p); });
        }
        // The controller starts before the host, so it is already running when the host's first
        // line, its offer, is relayed to it.
        controller.start("ip", {"netns", "exec", nsController, childPath, "--all-adapters"});
        host.start("ip", {"netns", "exec", nsHost, childPath, "--host", "--all-adapters"});
        ASSERT_TRUE(host.waitForStarted(10'000) && controller.waitForStarted(10'000));
    }

    void TearDown() override {
        for (auto* p : {&host, &controller}) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5'000);
            }
        }
        // Deleting a namespace also removes the veth end inside it. The ends are a pair, so the
        // other end goes too.
        ip({"netns", "del", nsHost});
        ip({"netns", "del", nsController});
    }

    // Passes every line of one child to the other; keeps what the test watches.
    void relay(QProcess* from) {
        QProcess* to = from == &host ? &controller : &host;
        QByteArray& pending = from == &host ? fromHost : fromController;
        pending += from->readAllStandardOutput();
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QByteArray line = pending.left(end + 1);
            pending.remove(0, end + 1);
            const QJsonObject m = QJsonDocument::fromJson(line).object();
            const QString type = m.value("type").toString();
            if (type == QLatin1String("state")) {
                if (from == &host) hostStates.push_back(m.value("state").toInt());
            } else if (type == QLatin1String("open")) {
                ++opened;
            } else {
                if (type == QLatin1String("candidate")) {
                    candidates.push_back(
                        m.value("candidate").toObject().value("candidate").toString());
                }
                to->write(line);
            }
        }
    }

    QString nsHost, nsController, vethHost, vethController;
    QProcess host, controller;
    QByteArray fromHost, fromController;
    std::vector<int> hostStates;
    std::vector<QString> candidates;
    int opened = 0;
};

TEST_F(NamespacePeers, DroppedLinkIsReportedDisconnectedWithinSeconds) {
    // Two open lines mean both children have their control channel open, so the connection carries
    // data in both directions before the cut.
    ASSERT_TRUE(waitUntil([&] { return opened == 2; }, 30s)) << "channels did not open";
    ASSERT_FALSE(hostStates.empty());
    ASSERT_EQ(hostStates.back(), static_cast<int>(WebRtcPeer::ConnectionState::connected));
    // Only the namespaces' own addresses were offered.
    ASSERT_FALSE(candidates.empty());
    for (const auto& c : candidates) {
        // The leading space matches the address field of the candidate string. Only the veth
        // subnet or IPv6 link-local addresses may appear, because the namespaces have no other
        // adapters besides loopback, which is excluded.
        EXPECT_TRUE(c.contains(QLatin1String(" 10.231.77.")) || c.contains(QLatin1String(" fe80:")))
            << c.toStdString();
    }

    // Only the controller's end goes down. The host's own interface stays up, so the host learns
    // of the cut only through silence.
    ASSERT_TRUE(ip({"-n", nsController, "link", "set", vethController, "down"}));
    QElapsedTimer cut;
    cut.start();
    ASSERT_TRUE(waitUntil(
        [&] {
            const int s = hostStates.back();
            return s == static_cast<int>(WebRtcPeer::ConnectionState::disconnected) ||
                   s == static_cast<int>(WebRtcPeer::ConnectionState::failed);
        },
        40s))
        << "still " << hostStates.back();
    std::cout << "reported " << hostStates.back() << " after " << cut.elapsed() << " ms\n";
    EXPECT_LT(cut.elapsed(), 15'000);
}

}  // namespace
}  // namespace quorvel::testing
