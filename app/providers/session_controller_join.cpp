// The controller side of a session (joining, the host's decision, answering offers, following
// the host's mode) and the control-channel handler that runs on both sides.
#include "models/control_message.h"
#include "providers/app_container.h"
#include "providers/session_controller.h"
#include "services/signaling_client.h"
#include "services/trust_store.h"

namespace quorvel {

QCoro::Task<> SessionController::joinSession(QString code) {
    notifier()->startAsController(code);
    co_await connectSignaling(PeerRole::controller, code, std::nullopt, std::nullopt);
}

QCoro::Task<> SessionController::onConsentMessage(SignalingMessage message) {
    const SessionScope scope = generations_.scope();
    notifier()->onConsentDecision(message.allow, message.mode);
    if (!message.allow) {
        co_await teardown();
        co_return;
    }
    const bool alive = co_await scope.await(sendContactCard());
    if (!alive) co_return;
    co_await startMediaAsController();
}

QCoro::Task<> SessionController::startMediaAsController() {
    openPeer();
    startControllerInputService();
    co_return;
}

QCoro::Task<> SessionController::answerOffer(QString sdp) {
    const SessionScope scope = generations_.scope();
    WebRtcPeer* p = peer_.get();
    const std::optional<QString> answer = co_await scope.await(p->createAnswerFromOffer(sdp));
    if (!answer) co_return;
    send(SignalingMessage::answer(room(), *answer));
}

void SessionController::followHostMode(AccessMode mode) {
    notifier()->onModeChanged(mode);
    controllerInputFollowsMode(mode);
}

QCoro::Task<> SessionController::handleControl(QString text) {
    const ControlMessage message = readControlMessage(text, notifier()->state().role());
    if (std::holds_alternative<ControlBye>(message)) {
        co_await endedByPeer();
        co_return;
    }
    if (const auto* grant = std::get_if<ControlTrustGrant>(&message)) {
        const std::optional<QString> hostId = peerDeviceId_ ? peerDeviceId_ : grant->from;
        if (!hostId) co_return;
        const QString secret = grant->secret;
        try {
            TrustStore store(database());
            co_await store.rememberGrant(*hostId, secret);
        } catch (const std::exception& e) {
            qWarning("could not store the host's trust grant: %s", e.what());
        }
        co_return;
    }
    if (const auto* desk = std::get_if<ControlDesk>(&message)) {
        setRemoteDesktopState(desk->code);
        co_return;
    }
    if (const auto* mode = std::get_if<ControlMode>(&message)) {
        if (notifier()->state().mode() != mode->mode) followHostMode(mode->mode);
    }
}

}  // namespace quorvel
