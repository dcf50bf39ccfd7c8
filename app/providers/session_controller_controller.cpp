// The controller side of a session (joining, the host's decision, answering offers, following
// the host's mode) and the control-channel handler that runs on both sides.
#include <QJsonDocument>
#include <QJsonObject>

#include "models/errors.h"
#include "models/json_numbers.h"
#include "providers/app_container.h"
#include "providers/session_controller.h"
#include "services/signaling_client.h"
#include "services/trust_store.h"

namespace quorvel {

// The notifier is put into the controller role before signaling connects; the joining side passes
// no host key and no presence token.
QCoro::Task<> SessionController::joinSession(QString code) {
    notifier()->startAsController(code);
    co_await connectSignaling(PeerRole::controller, code, std::nullopt, std::nullopt);
}

QCoro::Task<> SessionController::onConsentMessage(SignalingMessage message) {
    QPointer<SessionController> self(this);
    // The generation and a guarded pointer are taken before any await, so that after
    // sendContactCard resumes, a teardown in between (a new generation) or a deleted controller
    // stops the media start.
    const quint64 g = generation_;
    notifier()->onConsentDecision(message.allow, message.mode);
    // A denial tears the session down right after the notifier records it; nothing is sent back to
    // the host.
    if (!message.allow) {
        co_await teardown();
        co_return;
    }
    co_await sendContactCard();
    if (!self || generation_ != g) co_return;
    co_await startMediaAsController();
}

QCoro::Task<> SessionController::startMediaAsController() {
    // The peer is stored and announced, and the connect timer armed, before it is initialized and
    // bound, so a peer that never connects still ends the try.
    peer_ = makePeer();
    emit peerChanged();
    armConnectTimer();
    WebRtcPeer* p = peer_.get();
    p->initialize();
    bindPeer(p);
    startControllerInputService();
    co_return;
}

QCoro::Task<> SessionController::answerOffer(QString sdp) {
    QPointer<SessionController> self(this);
    const quint64 g = generation_;
    WebRtcPeer* p = peer_.get();
    const QString answer = co_await p->createAnswerFromOffer(sdp);
    // An answer finished after a teardown or after the controller is gone is dropped instead of
    // sent.
    if (!self || generation_ != g) co_return;
    send(SignalingMessage::answer(room(), answer));
}

void SessionController::followHostMode(AccessMode mode) {
    notifier()->onModeChanged(mode);
    controllerInputFollowsMode(mode);
}

// Keys are checked in a fixed order and the first match wins: an object with both "bye" and "mode"
// only ends the session. Malformed text or a non-object is ignored.
QCoro::Task<> SessionController::handleControl(QString text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) co_return;
    const QJsonObject object = doc.object();
    const bool controller = notifier()->state().role() == PeerRole::controller;

    const QJsonValue bye = object.value(QStringLiteral("bye"));
    // Only the number 1 counts: {"bye":true} or {"bye":"1"} falls through to the other keys.
    if (bye.isDouble() && bye.toDouble() == 1) {
        co_await endedByPeer();
        co_return;
    }
    const QJsonValue trust = object.value(QStringLiteral("trust"));
    if (controller && trust.isString()) {
        std::optional<QString> hostId = peerDeviceId_;
        const QJsonValue from = object.value(QStringLiteral("from"));
        // A known peer device id wins; the message's "from" is used only when none is known yet.
        if (!hostId && from.isString()) hostId = from.toString();
        const QString secret = trust.toString();
        // Secrets shorter than 32 or longer than 128 characters are dropped silently. A storage
        // failure is only logged, so it never ends the session.
        if (hostId && secret.size() >= 32 && secret.size() <= 128) {
            try {
                TrustStore store(database());
                co_await store.rememberGrant(*hostId, secret);
            } catch (const std::exception& e) {
                qWarning("could not store the host's trust grant: %s", e.what());
            }
        }
        co_return;
    }
    const QJsonValue desk = object.value(QStringLiteral("desk"));
    if (controller && desk.isDouble()) {
        if (const std::optional<int> value = exactInt(desk)) setRemoteDesktopState(*value);
        co_return;
    }
    const QJsonValue mode = object.value(QStringLiteral("mode"));
    if (controller && mode.isString()) {
        try {
            const AccessMode next = accessModeFromWire(mode.toString());
            // Only a different mode is followed, so a repeated mode message changes neither the
            // notifier nor the input.
            if (notifier()->state().mode() != next) followHostMode(next);
        } catch (const ArgumentError&) {
            // An unknown mode text changes nothing.
        }
    }
}

}  // namespace quorvel
