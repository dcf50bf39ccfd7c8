// A peer whose other side disappears without a word (its process killed, so no DTLS or SCTP
// goodbye is sent) must be reported disconnected or failed within seconds, not minutes.

#include "services/webrtc/webrtc_peer.h"
#include "webrtc_test_support.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>

namespace quorvel::testing {
namespace {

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
    void SetUp() override {
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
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
        auto* control = host.messagesOn(QStringLiteral("control"));
        QObject::connect(control, &PeerChannel::textMessage, &host,
                         [this](const QString& t) { echoes.push_back(t); });

        writeLine({{"type", "offer"}, {"sdp", run(host.createOfferAsHost())}});
        run(host.waitUntilOpen(QStringLiteral("control")), 30s);
        ASSERT_TRUE(echoed(QStringLiteral("ping")));
        ASSERT_EQ(states.back(), WebRtcPeer::ConnectionState::connected);
        EXPECT_TRUE(errors.empty());
    }

    void TearDown() override {
        if (child.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
            child.waitForFinished(5'000);
        }
        run(host.dispose());
    }

    bool echoed(const QString& text) {
        const size_t before = echoes.size();
        host.sendText(QStringLiteral("control"), text);
        return waitUntil([&] { return echoes.size() > before && echoes.back() == text; }, 10s);
    }

    bool interrupted() const {
        return states.back() == WebRtcPeer::ConnectionState::disconnected ||
               states.back() == WebRtcPeer::ConnectionState::failed;
    }

    void writeLine(const QJsonObject& o) {
        child.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
    }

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
    WebRtcPeer host{QList<QVariantMap>{}, WebRtcPeer::NetworkScope::loopbackOnly};
    std::vector<WebRtcPeer::ConnectionState> states;
    std::vector<QString> echoes;
    std::vector<QJsonObject> early;
    std::vector<std::string> errors;
    QByteArray pending;
    bool remoteSet = false;
};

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
    if (states.back() == WebRtcPeer::ConnectionState::disconnected) {
        EXPECT_TRUE(waitUntil(
            [&] { return states.back() == WebRtcPeer::ConnectionState::connected; }, 20s));
        EXPECT_TRUE(echoed(QStringLiteral("back again")));
    }
}

}  // namespace
}  // namespace quorvel::testing
