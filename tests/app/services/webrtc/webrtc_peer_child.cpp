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
#include <QJsonDocument>
#include <QSocketNotifier>

#include <QCoro/QCoroTask>

#include <unistd.h>

#include <cstdio>
#include <vector>

using quorvel::WebRtcPeer;

namespace {

void emitLine(const QJsonObject& object) {
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

struct Child {
    explicit Child(WebRtcPeer::NetworkScope scope) : peer(QList<QVariantMap>{}, scope) {}

    WebRtcPeer peer;
    bool remoteSet = false;
    std::vector<QJsonObject> early;

    QCoro::Task<> addCandidate(QJsonObject c) {
        try {
            co_await peer.addRemoteIceCandidate(c);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: candidate refused: %s\n", e.what());
        }
    }

    void remoteReady() {
        remoteSet = true;
        for (const auto& c : early) addCandidate(c);
        early.clear();
    }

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
                remoteReady();
                co_await peer.waitUntilOpen(quorvel::SessionChannel::control);
                emitLine(QJsonObject{{"type", "open"}});
            } else if (type == QLatin1String("answer")) {
                co_await peer.applyAnswer(sdp);
                remoteReady();
            } else if (type == QLatin1String("candidate")) {
                const QJsonObject c = message.value(QStringLiteral("candidate")).toObject();
                if (remoteSet) {
                    addCandidate(c);
                } else {
                    early.push_back(c);
                }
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

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[65536];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::exit(0);  // the test went away
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            child.handle(QJsonDocument::fromJson(line).object());
        }
    });
    if (host) child.offer();
    return app.exec();
}
