// A controller peer in a process of its own, for tests that cut the link by killing it.
// Speaks JSON lines: reads {"type":"offer","sdp":...} and {"type":"candidate","candidate":{...}}
// on stdin; writes {"type":"answer","sdp":...}, {"type":"candidate","candidate":{...}} on
// stdout. Echoes every text message of the "control" channel.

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
    WebRtcPeer peer{QList<QVariantMap>{}, WebRtcPeer::NetworkScope::loopbackOnly};
    bool remoteSet = false;
    std::vector<QJsonObject> early;

    QCoro::Task<> addCandidate(QJsonObject c) {
        try {
            co_await peer.addRemoteIceCandidate(c);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: candidate refused: %s\n", e.what());
        }
    }

    QCoro::Task<> handle(QJsonObject message) {
        const QString type = message.value(QStringLiteral("type")).toString();
        if (type == QLatin1String("offer")) {
            try {
                const QString answer = co_await peer.createAnswerFromOffer(
                    message.value(QStringLiteral("sdp")).toString());
                emitLine({{"type", "answer"}, {"sdp", answer}});
                remoteSet = true;
                for (const auto& c : early) addCandidate(c);
                early.clear();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "child: answer failed: %s\n", e.what());
            }
        } else if (type == QLatin1String("candidate")) {
            const QJsonObject c = message.value(QStringLiteral("candidate")).toObject();
            if (remoteSet) {
                addCandidate(c);
            } else {
                early.push_back(c);
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Child child;
    child.peer.initialize();
    QObject::connect(&child.peer, &WebRtcPeer::localCandidate, &app, [](const QJsonObject& c) {
        emitLine({{"type", "candidate"}, {"candidate", c}});
    });
    auto* control = child.peer.messagesOn(QStringLiteral("control"));
    QObject::connect(control, &quorvel::PeerChannel::textMessage, &app,
                     [&](const QString& t) { child.peer.sendText(QStringLiteral("control"), t); });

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
    return app.exec();
}
