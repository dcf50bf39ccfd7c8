// Supervision of the session: the connect time-out, an interrupted media link with the host's
// ICE restarts, the resume loop after a dropped signaling connection, and the server's errors.
#include <QCoro/QCoroTimer>

#include "models/session_error.h"
#include "providers/session_controller.h"
#include "services/signaling_client.h"

namespace quorvel {

// ---- connect timer

void SessionController::armConnectTimer() {
    connectTimerGeneration_ = generations_.current();
    connectTimer_.start(options_.timings.connectTimeout);
}

QCoro::Task<> SessionController::onConnectTimeout(quint64 armedGeneration) {
    if (linkEstablished_ || generations_.current() != armedGeneration) co_return;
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

// ---- link interruption

void SessionController::onLinkInterrupted(WebRtcPeer::ConnectionState) {
    if (!linkEstablished_) return;
    if (!interruptedSince_) interruptedSince_ = QDateTime::currentDateTimeUtc();
    setLinkInterrupted(true);
    onLinkInterruptedServices();
    if (!linkCheckTimer_.isActive()) linkCheckTimer_.start();
    checkLink();
}

void SessionController::checkLink() {
    if (!interruptedSince_) return;
    // Only the host restarts ICE, and the restart offer needs the server.
    if (notifier()->state().role() != PeerRole::host || !signalingUp_) return;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 interrupted = interruptedSince_->msecsTo(now);
    const bool failed = lastLinkState_ == WebRtcPeer::ConnectionState::failed;
    if (!failed && interrupted <= options_.timings.iceRestartAfter) return;
    const qint64 gap = interrupted >= options_.timings.longInterruption
                           ? options_.timings.iceRestartLongGap
                           : options_.timings.iceRestartGap;
    if (lastIceRestartAt_.msecsTo(now) <= gap) return;
    lastIceRestartAt_ = now;
    restartIce();
}

QCoro::Task<> SessionController::restartIce() {
    if (!peer_ || !signaling_) co_return;
    const SessionScope scope = generations_.scope();
    try {
        WebRtcPeer* p = peer_.get();
        const std::optional<QString> sdp = co_await scope.await(p->createIceRestartOffer());
        if (!sdp) co_return;
        if (trySend(SignalingMessage::offer(room(), *sdp))) emit iceRestartOffered();
    } catch (const std::exception& e) {
        qInfo("ICE restart failed: %s", e.what());
    }
}

// ---- signaling connection lost and resumed

void SessionController::onSignalingLost(SignalingClient* client) {
    if (client != signaling_) return;
    signalingUp_ = false;
    if (resumeToken_) {
        resumeLoop();
        return;
    }
    if (!linkEstablished_) {
        endedByPeer();
        return;
    }
    // The established media link carries on without the server.
}

QCoro::Task<> SessionController::resumeLoop() {
    if (resuming_) co_return;
    resuming_ = true;
    const SessionScope scope = generations_.scope();
    int delay = options_.timings.resumeFirstDelay;
    for (;;) {
        if (!scope.alive() || signalingUp_) break;
        if (!joinParams_ || !resumeToken_) break;
        const int waited = delay;
        const bool slept = co_await scope.await(QCoro::sleepFor(std::chrono::milliseconds(waited)));
        if (!slept) break;
        delay = std::min(delay * 2, options_.timings.resumeMaxDelay);
        // The token may have been rejected while waiting.
        if (!joinParams_ || !resumeToken_) break;
        const JoinParams params = *joinParams_;
        const QString token = *resumeToken_;
        emit resumeAttempted(waited);
        SignalingClient* client = makeSignalingClient();
        bool joined = true;
        try {
            co_await client->connectAndJoin(params.hostKey, params.presenceToken, params.role,
                                            params.code, token);
        } catch (const std::exception&) {
            joined = false;
        }
        if (!joined || !scope.alive()) {
            client->dispose();
            client->deleteLater();
            if (!joined && scope.alive()) continue;
            break;
        }
        SignalingClient* previous = signaling_;
        attachSignaling(client);
        if (previous && previous != client) {
            previous->dispose();
            previous->deleteLater();
        }
        const bool settled = co_await scope.await(
            QCoro::sleepFor(std::chrono::milliseconds(options_.timings.resumeSettle)));
        if (!settled) break;
        delay = options_.timings.resumeFirstDelay;
    }
    // A teardown has already cleared the flag for the next session's loop.
    if (scope.alive()) resuming_ = false;
}

// ---- server errors

QCoro::Task<> SessionController::onServerError(SignalingMessage message) {
    const QString reason = message.reason.value_or(QStringLiteral("signaling error"));
    const std::optional<SessionError> known = sessionErrorFromWire(reason);
    if (known == SessionError::resumeRejected) {
        resumeToken_.reset();
        signalingUp_ = false;
        co_return;
    }
    if (linkEstablished_) co_return;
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
