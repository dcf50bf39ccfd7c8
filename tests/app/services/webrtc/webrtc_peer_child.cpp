// A peer in a process of its own, for tests that cut the link (kill or freeze the process, or
// run it in a network namespace of the test and drop the link).
//
//   webrtc_peer_child [--host] [--all-adapters]
//
// Speaks JSON lines. In: {"type":"offer"|"answer","sdp":...}, {"type":"candidate","candidate":
// {...}}. Out: {"type":"offer"|"answer","sdp":...} (the host offers at start),
// {"type":"candidate",...}, {"type":"state","state":<ConnectionState as int>},
// {"type":"open"} once "control" is open. The controller echoes every text of "control".
// --all-adapters: ICE uses every adapter but loopback, as the app does (only inside a network
// namespace of the test).

#include "services/webrtc/webrtc_peer.h"

#include <QCoreApplication>

#include "support/peer_child.h"

using quorvel::WebRtcPeer;
using quorvel::test::emitLine;

namespace {

struct Child {
    explicit Child(WebRtcPeer::NetworkScope scope) : peer(QList<QVariantMap>{}, scope) {}

    WebRtcPeer peer;
    quorvel::test::RemoteCandidates candidates{peer};

    QCoro::Task<> offer() {
        try {
            const QString offer = co_await peer.createOfferAsHost();
            emitLine({{"type", "offer"}, {"sdp", offer}});
            co_await peer.waitUntilOpen(quorvel::SessionChannel::control);
            emitLine(QJsonObject{{"type", "open"}});
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: offer failed: %s\n", e.what());
        }
    }

    QCoro::Task<> handle(QJsonObject message) {
        const QString type = message.value(QStringLiteral("type")).toString();
        const QString sdp = message.value(QStringLiteral("sdp")).toString();
        try {
            if (type == QLatin1String("offer")) {
                const QString answer = co_await peer.createAnswerFromOffer(sdp);
                emitLine({{"type", "answer"}, {"sdp", answer}});
                candidates.remoteReady();
                co_await peer.waitUntilOpen(quorvel::SessionChannel::control);
                emitLine(QJsonObject{{"type", "open"}});
            } else if (type == QLatin1String("answer")) {
                co_await peer.applyAnswer(sdp);
                candidates.remoteReady();
            } else if (type == QLatin1String("candidate")) {
                candidates.add(message.value(QStringLiteral("candidate")).toObject());
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s failed: %s\n", qPrintable(type), e.what());
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool host = args.contains(QStringLiteral("--host"));
    Child child(args.contains(QStringLiteral("--all-adapters"))
                    ? WebRtcPeer::NetworkScope::allAdapters
                    : WebRtcPeer::NetworkScope::loopbackOnly);
    child.peer.initialize();
    QObject::connect(&child.peer, &WebRtcPeer::localCandidate, &app, [](const QJsonObject& c) {
        emitLine({{"type", "candidate"}, {"candidate", c}});
    });
    QObject::connect(&child.peer, &WebRtcPeer::connectionStateChanged, &app,
                     [](WebRtcPeer::ConnectionState s) {
                         emitLine({{"type", "state"}, {"state", static_cast<int>(s)}});
                     });
    if (!host) {
        auto* control = child.peer.messagesOn(quorvel::SessionChannel::control);
        QObject::connect(control, &quorvel::PeerChannel::textMessage, &app, [&](const QString& t) {
            child.peer.sendText(quorvel::SessionChannel::control, t);
        });
    }

    quorvel::test::StdinJsonLines input(
        [&](QJsonObject message) { child.handle(std::move(message)); });
    if (host) child.offer();
    return app.exec();
}
