// The other side of a clipboard sync test, in a process of its own on another X display: a
// controller peer with clipboard sync switched on.
//
//   DISPLAY=:N clipboard_sync_child
//
// Speaks JSON lines. In: {"type":"offer","sdp":...}, {"type":"candidate","candidate":{...}}.
// Out: {"type":"answer","sdp":...}, {"type":"candidate",...}, {"type":"open"} once the
// "clipboard" channel is open (sync is on from then).

#include <QGuiApplication>

#include "services/native/native_library_loader.h"
#include "services/session_features/clipboard_image_access.h"
#include "services/session_features/clipboard_sync_service.h"
#include "services/webrtc/webrtc_peer.h"
#include "support/peer_child.h"

using namespace quorvel;
using quorvel::test::emitLine;

namespace {

struct Child {
    WebRtcPeer peer{QList<QVariantMap>{}, WebRtcPeer::NetworkScope::loopbackOnly};
    ClipboardSyncService sync{
        &peer, [] {
            return ClipboardImageAccess::create(std::make_shared<NativeLibraryLoader>(QStringList{
                qEnvironmentVariable("QUORVEL_BIN_DIR") + "/" + NativeLibraryLoader::fileName()}));
        }};
    test::RemoteCandidates candidates{peer};

    QCoro::Task<> handle(QJsonObject message) {
        const QString type = message.value("type").toString();
        try {
            if (type == QLatin1String("offer")) {
                const QString answer =
                    co_await peer.createAnswerFromOffer(message.value("sdp").toString());
                emitLine({{"type", "answer"}, {"sdp", answer}});
                candidates.remoteReady();
                co_await peer.waitUntilOpen(SessionChannel::clipboard);
                sync.setEnabled(true);
                emitLine(QJsonObject{{"type", "open"}});
            } else if (type == QLatin1String("candidate")) {
                candidates.add(message.value("candidate").toObject());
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
    test::StdinJsonLines input([&](QJsonObject message) { child.handle(std::move(message)); });
    const int rc = app.exec();
    child.sync.dispose();
    return rc;
}
