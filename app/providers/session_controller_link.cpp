// What the media link and the server tell the session: link states, the connect time-out, a
// lost signaling connection and the server's errors. The supervision itself is SessionLink's.
#include "models/session_error.h"
#include "providers/session/controller_input.h"
#include "providers/session/host_input.h"
#include "providers/session/session_link.h"
#include "providers/session/session_signaling.h"
#include "providers/session_controller.h"
#include "services/signaling_client.h"

namespace quorvel {

void SessionController::onLinkState(WebRtcPeer::ConnectionState state) {
    link_->noteState(state);
    switch (state) {
        case WebRtcPeer::ConnectionState::connected:
            link_->onConnected();
            notifier()->markConnected();
            controllerInput_->reapplyKeyCapture();
            if (notifier()->state().role() == PeerRole::host) hostInput_->startDeskReports();
            // A viewer that has just reconnected gets a complete picture without asking.
            requestHostKeyframe();
            break;
        case WebRtcPeer::ConnectionState::closed:
            if (link_->established()) endedByPeer();
            break;
        case WebRtcPeer::ConnectionState::failed:
        case WebRtcPeer::ConnectionState::disconnected:
            if (link_->beginInterruption()) {
                // The keyboard goes back to this machine at once.
                controllerInput_->reapplyKeyCapture();
                link_->superviseInterruption();
            }
            break;
        case WebRtcPeer::ConnectionState::new_:
        case WebRtcPeer::ConnectionState::connecting:
            break;
    }
}

QCoro::Task<> SessionController::onConnectTimeout(quint64 armedGeneration) {
    if (link_->established() || generations_.current() != armedGeneration) co_return;
    const bool host = notifier()->state().role() == PeerRole::host;
    notifier()->onError(sessionErrorWire(SessionError::connectTimeout));
    const bool alive = co_await generations_.ownerScope().await(teardown());
    if (!alive) co_return;
    // Only this teardown happened meanwhile: nobody else has started a session.
    if (host && autoRehost_ && generations_.current() == armedGeneration + 1) {
        try {
            co_await hostSession();
        } catch (...) {
        }
    }
}

void SessionController::onSignalingLost(SignalingClient* client) {
    if (client != signaling_->client()) return;
    if (link_->onSignalingLost()) endedByPeer();
}

void SessionController::onIdleTimeout() {
    if (notifier()->state().role() != PeerRole::host) return;
    // Exactly what the user's own choice of View Only does: both sides hear of it.
    changeMode(AccessMode::viewOnly);
}

QCoro::Task<> SessionController::onServerError(SignalingMessage message) {
    const QString reason = message.reason.value_or(QStringLiteral("signaling error"));
    const std::optional<SessionError> known = sessionErrorFromWire(reason);
    if (known == SessionError::resumeRejected) {
        link_->onResumeRejected();
        co_return;
    }
    if (link_->established()) co_return;
    if (known == SessionError::tooManyPinAttempts) {
        if (notifier()->state().role() == PeerRole::controller) notifier()->onError(reason);
        co_return;
    }
    notifier()->onError(reason);
    if (known == SessionError::approvalTimeout) {
        co_await teardown();
    } else if (notifier()->state().role() == PeerRole::host) {
        // The server refused this host (its code belongs to another device, it lacks a key, the
        // server is going away): hosting again by itself would only be refused again. The
        // error stays on screen until the user stops sharing or starts again.
        autoRehost_ = false;
        co_await teardown();
    }
}

}  // namespace quorvel
