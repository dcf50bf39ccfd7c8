#include "providers/session/session_link.h"

#include <QCoro/QCoroTimer>

#include "platform/attention.h"
#include "providers/session/session_context.h"
#include "providers/session/session_timings.h"
#include "services/signaling_client.h"

namespace quorvel {

SessionLink::SessionLink(SessionContext& context, QObject* parent)
    : QObject(parent), context_(context), keepAwake_(std::make_unique<KeepAwake>()) {
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, &SessionLink::onConnectTimer);
    checkTimer_.setInterval(context_.sessionTimings().linkCheckPeriod);
    connect(&checkTimer_, &QTimer::timeout, this, &SessionLink::checkLink);
    lastIceRestartAt_ = QDateTime::fromMSecsSinceEpoch(0);
}

SessionLink::~SessionLink() = default;

// ---- connect timer

void SessionLink::armConnectTimer() {
    connectTimerGeneration_ = context_.currentGeneration();
    connectTimer_.start(context_.sessionTimings().connectTimeout);
}

void SessionLink::onConnectTimer() {
    if (established_ || context_.currentGeneration() != connectTimerGeneration_) return;
    emit connectTimedOut(connectTimerGeneration_);
}

// ---- link states

void SessionLink::onConnected() {
    established_ = true;
    connectTimer_.stop();
    interruptedSince_.reset();
    setInterrupted(false);
    setPeerAwaySince(std::nullopt);
    checkTimer_.stop();
    keepAwake_->set(true);
}

bool SessionLink::beginInterruption() {
    if (!established_) return false;
    if (!interruptedSince_) interruptedSince_ = QDateTime::currentDateTimeUtc();
    setInterrupted(true);
    return true;
}

void SessionLink::superviseInterruption() {
    if (!checkTimer_.isActive()) checkTimer_.start();
    checkLink();
}

void SessionLink::checkLink() {
    if (!interruptedSince_) return;
    // Only the host restarts ICE, and the restart offer needs the server.
    if (context_.sessionState().role() != PeerRole::host || !signalingUp_) return;
    const SessionTimings& timings = context_.sessionTimings();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 interrupted = interruptedSince_->msecsTo(now);
    const bool failed = lastState_ == WebRtcPeer::ConnectionState::failed;
    if (!failed && interrupted <= timings.iceRestartAfter) return;
    const qint64 gap =
        interrupted >= timings.longInterruption ? timings.iceRestartLongGap : timings.iceRestartGap;
    if (lastIceRestartAt_.msecsTo(now) <= gap) return;
    lastIceRestartAt_ = now;
    restartIce();
}

QCoro::Task<> SessionLink::restartIce() {
    WebRtcPeer* p = context_.currentPeer();
    if (!p || !context_.hasSignaling()) co_return;
    const SessionScope scope = context_.sessionScope();
    try {
        const std::optional<QString> sdp = co_await scope.await(p->createIceRestartOffer());
        if (!sdp) co_return;
        if (context_.trySend(SignalingMessage::offer(context_.room(), *sdp)))
            emit iceRestartOffered();
    } catch (const std::exception& e) {
        qInfo("ICE restart failed: %s", e.what());
    }
}

// ---- signaling connection lost and resumed

bool SessionLink::onSignalingLost() {
    signalingUp_ = false;
    if (resumeToken_) {
        resumeLoop();
        return false;
    }
    // The established media link carries on without the server.
    return !established_;
}

void SessionLink::onResumeRejected() {
    resumeToken_.reset();
    signalingUp_ = false;
}

QCoro::Task<> SessionLink::resumeLoop() {
    if (resuming_) co_return;
    resuming_ = true;
    const SessionScope scope = context_.sessionScope();
    int delay = context_.sessionTimings().resumeFirstDelay;
    for (;;) {
        if (!scope.alive() || signalingUp_) break;
        if (!context_.joinParams() || !resumeToken_) break;
        const int waited = delay;
        const bool slept = co_await scope.await(QCoro::sleepFor(std::chrono::milliseconds(waited)));
        if (!slept) break;
        delay = std::min(delay * 2, context_.sessionTimings().resumeMaxDelay);
        // The token may have been rejected while waiting.
        const std::optional<JoinParams> joined = context_.joinParams();
        if (!joined || !resumeToken_) break;
        const JoinParams params = *joined;
        const QString token = *resumeToken_;
        emit resumeAttempted(waited);
        SignalingClient* client = context_.makeSignalingClient();
        bool ok = true;
        try {
            co_await client->connectAndJoin(params.hostKey, params.presenceToken, params.role,
                                            params.code, token);
        } catch (const std::exception&) {
            ok = false;
        }
        if (!ok || !scope.alive()) {
            client->dispose();
            client->deleteLater();
            if (!ok && scope.alive()) continue;
            break;
        }
        context_.replaceSignaling(client);
        const bool settled = co_await scope.await(
            QCoro::sleepFor(std::chrono::milliseconds(context_.sessionTimings().resumeSettle)));
        if (!settled) break;
        delay = context_.sessionTimings().resumeFirstDelay;
    }
    // A teardown has already cleared the flag for the next session's loop.
    if (scope.alive()) resuming_ = false;
}

// ---- the other device away

void SessionLink::markPeerAway() {
    if (!peerAwaySince_) setPeerAwaySince(QDateTime::currentDateTime());
}

// ---- teardown

void SessionLink::stopSupervision() {
    checkTimer_.stop();
    interruptedSince_.reset();
    lastState_.reset();
    connectTimer_.stop();
}

void SessionLink::endSession() {
    established_ = false;
    signalingUp_ = false;
    resuming_ = false;
    resumeToken_.reset();
}

void SessionLink::releaseKeepAwake() {
    keepAwake_->set(false);
}

void SessionLink::setInterrupted(bool value) {
    if (interrupted_ == value) return;
    interrupted_ = value;
    emit interruptedChanged();
}

void SessionLink::setPeerAwaySince(std::optional<QDateTime> value) {
    if (peerAwaySince_ == value) return;
    peerAwaySince_ = std::move(value);
    emit peerAwaySinceChanged();
}

}  // namespace quorvel
