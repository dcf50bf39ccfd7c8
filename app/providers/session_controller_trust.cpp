// Trust proofs and PIN messages. A host trusts a controller by giving it a secret over the
// encrypted media link; later the controller proves it holds the secret through the server
// before the host lets it in without a question.
#include <QJsonDocument>
#include <QJsonObject>

#include "models/errors.h"
#include "providers/app_container.h"
#include "providers/session_controller.h"
#include "services/device_identity.h"
#include "services/signaling_client.h"
#include "services/storage/app_database.h"
#include "services/trust_store.h"

namespace quorvel {

namespace {

// Compares every character whatever the first difference, so the time taken does not tell how
// much of a guessed proof was right.
bool constantTimeEquals(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    char16_t diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= a[i].unicode() ^ b[i].unicode();
    return diff == 0;
}

}  // namespace

QCoro::Task<bool> SessionController::trustConnectedController() {
    if (!peerDeviceId_ || !peer_) co_return false;
    const SessionScope owner = generations_.ownerScope();
    const QString controllerId = *peerDeviceId_;
    TrustStore store(database());
    const QString secret = co_await store.trust(
        controllerId, QStringLiteral("Controller (") + controllerId + QLatin1Char(')'));
    const std::optional<QString> ownId =
        co_await owner.await(container_->deviceIdentity()->getOrCreate());
    if (!ownId) co_return false;
    // "Connected" follows the media link; the control channel may open a moment later, and a
    // grant sent before it would be lost while the user is told the device is trusted.
    const std::optional<WebRtcPeer*> peer =
        co_await owner.await(channelOpened(SessionChannel::control));
    if (!peer || !*peer) co_return false;
    try {
        const QJsonObject grant{{QStringLiteral("trust"), secret},
                                {QStringLiteral("from"), *ownId}};
        (*peer)->sendText(SessionChannel::control,
                          QString::fromUtf8(QJsonDocument(grant).toJson(QJsonDocument::Compact)));
    } catch (const std::exception&) {
        co_return false;  // the secret stays stored; trusting again replaces it
    }
    co_return true;
}

QCoro::Task<bool> SessionController::trustNeedsRenewal(QString controllerDeviceId) {
    AppDatabase* db = database();
    const bool trusted = co_await db->isTrusted(controllerDeviceId);
    if (!trusted) co_return false;
    TrustStore store(db);
    const std::optional<QString> secret = co_await store.secretFor(controllerDeviceId);
    co_return !secret.has_value();
}

QCoro::Task<bool> SessionController::verifyTrustedController(QString controllerDeviceId) {
    const SessionScope owner = generations_.ownerScope();
    TrustStore store(database());
    const std::optional<std::optional<QString>> stored =
        co_await owner.await(store.secretFor(controllerDeviceId));
    if (!stored || !*stored || !signaling_) co_return false;
    const QString secret = **stored;

    cancelTrustCheck();
    const QString challenge = TrustStore::randomToken();
    // Settled by the answer, a cancel, the time-out or teardown, whichever comes first; an
    // empty answer proves nothing.
    pendingChallenge_ = challenge;
    pendingAnswer_ = std::make_unique<OneShot<QString>>();
    OneShot<QString>& pending = *pendingAnswer_;
    try {
        send(SignalingMessage::pin(room(), QLatin1String(pin_text::trustChallenge) + challenge));
    } catch (...) {
        pending.settle(QString());
    }
    pending.settleAfter(options_.timings.trustAnswerTimeout);
    const QString answer = co_await pending;
    if (!owner.alive()) co_return false;
    const bool stillMine = pendingChallenge_ == challenge;
    const bool proven = !answer.isEmpty() && stillMine &&
                        constantTimeEquals(answer, TrustStore::answer(secret, room(), challenge));
    if (stillMine) {
        pendingChallenge_.reset();
        pendingAnswer_.reset();
    }
    co_return proven;
}

void SessionController::cancelTrustCheck() {
    pendingChallenge_.reset();
    // Its end answers the waiting check with nothing.
    pendingAnswer_.reset();
}

void SessionController::requestPinFromController() {
    send(SignalingMessage::pin(room(), QLatin1String(pin_text::required)));
}

void SessionController::endPinRequest() {
    if (signaling_) trySend(SignalingMessage::pin(room(), QLatin1String(pin_text::closed)));
}

void SessionController::submitPinAttempt(const QString& pin) {
    send(SignalingMessage::pin(room(), pin));
}

QCoro::Task<> SessionController::onPinMessage(SignalingMessage message) {
    if (!message.reason) co_return;
    const QString text = *message.reason;
    const bool host = notifier()->state().role() == PeerRole::host;
    const QLatin1String challengePrefix(pin_text::trustChallenge);
    const QLatin1String answerPrefix(pin_text::trustAnswer);
    if (text.startsWith(challengePrefix)) {
        if (!host) co_await answerTrustChallenge(text.mid(challengePrefix.size()));
    } else if (text.startsWith(answerPrefix)) {
        if (host && pendingAnswer_) pendingAnswer_->settle(text.mid(answerPrefix.size()));
    } else if (text == QLatin1String(pin_text::required)) {
        if (!host) emit pinRequested();
    } else if (host) {
        emit pinAttempt(text);
    } else if (text == QLatin1String(pin_text::closed)) {
        emit pinRequestEnded();
    }
}

QCoro::Task<> SessionController::answerTrustChallenge(QString challenge) {
    const SessionScope owner = generations_.ownerScope();
    QString proof;
    if (peerDeviceId_) {
        TrustStore store(database());
        const std::optional<std::optional<QString>> secret =
            co_await owner.await(store.grantFrom(*peerDeviceId_));
        if (!secret) co_return;
        if (*secret) proof = TrustStore::answer(**secret, room(), challenge);
    }
    trySend(SignalingMessage::pin(room(), QLatin1String(pin_text::trustAnswer) + proof));
}

}  // namespace quorvel
