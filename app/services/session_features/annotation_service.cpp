#include "services/session_features/annotation_service.h"

#include <QLoggingCategory>

#include "models/session_channel.h"
#include "services/webrtc/webrtc_peer.h"

namespace quorvel {

namespace {
Q_LOGGING_CATEGORY(lcAnnotation, "quorvel.annotation")
}

AnnotationService::AnnotationService(WebRtcPeer* peer, QObject* parent)
    : QObject(parent), peer_(peer) {
    if (peer) {
        // Binary messages have no meaning here and are not listened to.
        subscription_ = connect(peer->messagesOn(SessionChannel::annotation),
                                &PeerChannel::textMessage, this, &AnnotationService::onText);
    }
}

AnnotationService::~AnnotationService() {
    dispose();
}

bool AnnotationService::send(const AnnotationEvent& e) {
    if (disposed_ || !peer_) return false;
    try {
        peer_->sendText(SessionChannel::annotation, QString::fromUtf8(e.toJson()));
    } catch (const WebRtcStateError& error) {
        qCDebug(lcAnnotation) << "drawing event not sent:" << error.what();
        return false;
    }
    emit event(e);
    return true;
}

void AnnotationService::dispose() {
    disposed_ = true;
    disconnect(subscription_);
}

void AnnotationService::onText(const QString& text) {
    if (disposed_) return;
    // Anything malformed or out of range is dropped without a word: it comes from the other
    // device and nothing here can make it right.
    if (auto e = AnnotationEvent::fromJson(text.toUtf8())) emit event(*e);
}

}  // namespace quorvel
