// The controller side of a session (joining, the host's decision, answering offers, following
// the host's mode) and the control-channel handler that runs on both sides.
#include "models/control_message.h"
#include "providers/app_container.h"
#include "providers/session/controller_input.h"
#include "providers/session/session_trust.h"
#include "providers/session/viewer_pipeline.h"
#include "providers/session_controller.h"
#include "services/signaling_client.h"

namespace quorvel {

// Publishes the controller state with the session code before connecting, so the code is already
// in the state while signaling connects as controller.
QCoro::Task<> SessionController::joinSession(QString code) {
    notifier()->startAsController(code);
    co_await connectSignaling(PeerRole::controller, code, std::nullopt, std::nullopt);
}

QCoro::Task<> SessionController::onConsentMessage(SignalingMessage message) {
    // The scope is taken before anything is awaited, so a teardown or new session during the
    // contact-card send is noticed afterwards and media never starts for a session that is gone.
    const SessionScope scope = generations_.scope();
    notifier()->onConsentDecision(message.allow, message.mode);
    // A refusal has already been published as ended by the notifier; the teardown then releases
    // what the join set up.
    if (!message.allow) {
        co_await teardown();
        co_return;
    }
    const bool alive = co_await scope.await(sendContactCard());
    if (!alive) co_return;
    co_await startMediaAsController();
}

QCoro::Task<> SessionController::startMediaAsController() {
    // Not awaited: the peer opens, the viewer starts on it and controller input starts; each waits
    // for its own channels.
    WebRtcPeer* peer = openPeer();
    viewer_->start(peer);
    controllerInput_->start();
    co_return;
}

QCoro::Task<> SessionController::answerOffer(QString sdp) {
    const SessionScope scope = generations_.scope();
    WebRtcPeer* p = peer_.get();
    // If the session ends before the answer is ready, the scope yields nothing and no answer is
    // sent.
    const std::optional<QString> answer = co_await scope.await(p->createAnswerFromOffer(sdp));
    if (!answer) co_return;
    send(SignalingMessage::answer(room(), *answer));
}

void SessionController::followHostMode(AccessMode mode) {
    // The notifier is updated first, so input following the mode reads the new mode from the
    // state.
    notifier()->onModeChanged(mode);
    controllerInput_->followMode(mode);
}

QCoro::Task<> SessionController::handleControl(QString text) {
    const ControlMessage message = readControlMessage(text, notifier()->state().role());
    if (std::holds_alternative<ControlBye>(message)) {
        co_await endedByPeer();
        co_return;
    }
    if (const auto* grant = std::get_if<ControlTrustGrant>(&message)) {
        co_await trust_->rememberGrant(grant->from, grant->secret);
        co_return;
    }
    if (const auto* desk = std::get_if<ControlDesk>(&message)) {
        controllerInput_->setRemoteDesktopState(desk->code);
        co_return;
    }
    if (const auto* mode = std::get_if<ControlMode>(&message)) {
        // Only a mode that differs from the current one is followed, so a repeated mode message
        // does not restart the keyboard capture; message kinds not matched above are ignored.
        if (notifier()->state().mode() != mode->mode) followHostMode(mode->mode);
    }
}

}  // namespace quorvel
