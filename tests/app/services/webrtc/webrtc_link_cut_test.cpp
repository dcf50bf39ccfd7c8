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

TEST(WebRtcLinkCut, PeerWhoseOtherSideIsKilledIsReportedDisconnectedWithinSeconds) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(qEnvironmentVariable("QUORVEL_BIN_DIR") + QStringLiteral("/webrtc_peer_child"));
    ASSERT_TRUE(child.waitForStarted(10'000));

    auto writeLine = [&](const QJsonObject& o) {
        child.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
    };
    WebRtcPeer host(QList<QVariantMap>{}, WebRtcPeer::NetworkScope::loopbackOnly);
    host.initialize();
    std::vector<WebRtcPeer::ConnectionState> states;
    std::vector<QJsonObject> early;
    std::vector<std::string> errors;
    bool remoteSet = false;
    QObject::connect(&host, &WebRtcPeer::connectionStateChanged, &host,
                     [&](WebRtcPeer::ConnectionState s) { states.push_back(s); });
    QObject::connect(&host, &WebRtcPeer::localCandidate, &host, [&](const QJsonObject& c) {
        writeLine({{"type", "candidate"}, {"candidate", c}});
    });
    QByteArray pending;
    QObject::connect(&child, &QProcess::readyReadStandardOutput, &host, [&] {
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
    });

    writeLine({{"type", "offer"}, {"sdp", run(host.createOfferAsHost())}});
    run(host.waitUntilOpen(QStringLiteral("control")), 30s);
    std::vector<QString> echoes;
    auto* control = host.messagesOn(QStringLiteral("control"));
    QObject::connect(control, &PeerChannel::textMessage, &host,
                     [&](const QString& t) { echoes.push_back(t); });
    host.sendText(QStringLiteral("control"), QStringLiteral("ping"));
    ASSERT_TRUE(waitUntil([&] { return !echoes.empty(); }, 10s));
    ASSERT_EQ(states.back(), WebRtcPeer::ConnectionState::connected);
    EXPECT_TRUE(errors.empty());

    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    QElapsedTimer cut;
    cut.start();
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto s = states.back();
            return s == WebRtcPeer::ConnectionState::disconnected ||
                   s == WebRtcPeer::ConnectionState::failed;
        },
        40s))
        << "still " << static_cast<int>(states.back());
    const auto elapsed = cut.elapsed();
    std::cout << "reported " << static_cast<int>(states.back()) << " after " << elapsed << " ms\n";
    EXPECT_LT(elapsed, 15'000);
    child.waitForFinished(5'000);
    run(host.dispose());
}

}  // namespace
}  // namespace quorvel::testing
