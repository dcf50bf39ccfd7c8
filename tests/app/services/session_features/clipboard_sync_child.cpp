// The other side of a clipboard sync test, in a process of its own on another X display: a
// controller peer with clipboard sync switched on.
//
//   DISPLAY=:N clipboard_sync_child
//
// Speaks JSON lines. In: {"type":"offer","sdp":...}, {"type":"candidate","candidate":{...}}.
// Out: {"type":"answer","sdp":...}, {"type":"candidate",...}, {"type":"open"} once the
// "clipboard" channel is open (sync is on from then).

#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <QCoro/QCoroTask>

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "services/native/native_library_loader.h"
#include "services/session_features/clipboard_image_access.h"
#include "services/session_features/clipboard_sync_service.h"
#include "services/webrtc/webrtc_peer.h"

using namespace quorvel;

namespace {

void emitLine(const QJsonObject& object) {
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

struct Child {
    WebRtcPeer peer{QList<QVariantMap>{}, WebRtcPeer::NetworkScope::loopbackOnly};
    ClipboardSyncService sync{
        &peer, [] {
            return ClipboardImageAccess::create(std::make_shared<NativeLibraryLoader>(QStringList{
                qEnvironmentVariable("QUORVEL_BIN_DIR") + "/" + NativeLibraryLoader::fileName()}));
        }};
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
        const QString type = message.value("type").toString();
        try {
            if (type == QLatin1String("offer")) {
                const QString answer =
                    co_await peer.createAnswerFromOffer(message.value("sdp").toString());
                emitLine({{"type", "answer"}, {"sdp", answer}});
                remoteSet = true;
                for (const auto& c : early) addCandidate(c);
                early.clear();
                co_await peer.waitUntilOpen(SessionChannel::clipboard);
                sync.setEnabled(true);
                emitLine(QJsonObject{{"type", "open"}});
            } else if (type == QLatin1String("candidate")) {
                const QJsonObject c = message.value("candidate").toObject();
                if (remoteSet)
                    addCandidate(c);
                else
                    early.push_back(c);
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: %s failed: %s\n", qPrintable(type), e.what());
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    Child child;
    child.peer.initialize();
    QObject::connect(&child.peer, &WebRtcPeer::localCandidate, &app, [](const QJsonObject& c) {
        emitLine({{"type", "candidate"}, {"candidate", c}});
    });
    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[65536];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            child.handle(QJsonDocument::fromJson(line).object());
        }
    });
    const int rc = app.exec();
    child.sync.dispose();
    return rc;
}
