/*
 * Runs the trust grant, the trust challenge and the PIN texts of a session, all carried as "pin"
 * messages or over the control channel. On the host, trustConnectedController() stores a new
 * secret and sends it, with the host's own id, over the control channel. verifyTrustedController()
 * sends a random challenge and waits, through a one-shot, for an answer matching
 * TrustStore::answer of the stored secret, room and challenge. On the controller, onPinMessage()
 * passes challenges to answerTrustChallenge(), which derives the proof from the grant kept by
 * rememberGrant(). pendingChallenge_ and pendingAnswer_ hold the one running check, which a newer
 * check or cancelTrustCheck() replaces.
 */
#include "providers/session/session_trust.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "models/errors.h"
#include "providers/session/session_context.h"
#include "providers/session/session_timings.h"
#include "services/device_identity.h"
#include "services/storage/app_database.h"
#include "services/trust_store.h"
#include "services/webrtc/webrtc_peer.h"

namespace quorvel {

namespace {

// Compares every character whatever the first difference, so the time taken does not tell how
// much of a guessed proof was right.
bool constantTimeEquals(const QString& a, const QString& b) {
    // Strings of different lengths return at once; only equal-length strings are compared in
    // constant time.
    if (a.size() != b.size()) return false;
    char16_t diff = 0;
    // diff stays zero only if every UTF-16 unit matches; for example, 'a' against 'c' XORs to
    // 0x02, and the result is false.
    for (qsizetype i = 0; i < a.size(); ++i) diff |= a[i].unicode() ^ b[i].unicode();
    return diff == 0;
}

}  // namespace

SessionTrust::SessionTrust(SessionContext& context, QObject* parent)
    : QObject(parent), context_(context) {}

SessionTrust::~SessionTrust() = default;

QCoro::Task<bool> SessionTrust::trustConnectedController() {
    // Without both a peer device id and a peer there is nobody to trust, so nothing is stored.
    if (!context_.currentPeerDeviceId() || !context_.currentPeer()) co_return false;
    const SessionScope owner = context_.controllerScope();
    const QString controllerId = *context_.currentPeerDeviceId();
    TrustStore store(context_.database());
    // The label is built from the id, so id "abc" is stored as "Controller (abc)".
    const QString secret = co_await store.trust(
        controllerId, QStringLiteral("Controller (") + controllerId + QLatin1Char(')'));
    const std::optional<QString> ownId =
        co_await owner.await(context_.deviceIdentity()->getOrCreate());
    // An empty result means the controller scope ended during the wait.
    if (!ownId) co_return false;
    // "Connected" follows the media link; the control channel may open a moment later, and a
    // grant sent before it would be lost while the user is told the device is trusted.
    const std::optional<WebRtcPeer*> peer =
        co_await owner.await(context_.channelOpened(SessionChannel::control));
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

// Returns true only for a device marked trusted that has no stored secret; an untrusted device
// never needs renewal.
QCoro::Task<bool> SessionTrust::trustNeedsRenewal(QString controllerDeviceId) {
    AppDatabase* db = context_.database();
    const bool trusted = co_await db->isTrusted(controllerDeviceId);
    if (!trusted) co_return false;
    TrustStore store(db);
    const std::optional<QString> secret = co_await store.secretFor(controllerDeviceId);
    co_return !secret.has_value();
}

QCoro::Task<bool> SessionTrust::verifyTrustedController(QString controllerDeviceId) {
    const SessionScope owner = context_.controllerScope();
    TrustStore store(context_.database());
    // The outer optional is empty when the scope ended, and the inner one is empty when no secret
    // is stored for this controller.
    const std::optional<std::optional<QString>> stored =
        co_await owner.await(store.secretFor(controllerDeviceId));
    if (!stored || !*stored || !context_.hasSignaling()) co_return false;
    const QString secret = **stored;

    // Any earlier check is settled with nothing first, so only one challenge waits at a time.
    cancelTrustCheck();
    const QString challenge = TrustStore::randomToken();
    // Settled by the answer, a cancel, the time-out or teardown, whichever comes first; an
    // empty answer proves nothing.
    pendingChallenge_ = challenge;
    pendingAnswer_ = std::make_unique<OneShot<QString>>();
    OneShot<QString>& pending = *pendingAnswer_;
    try {
        context_.send(SignalingMessage::pin(context_.room(),
                                            QLatin1String(pin_text::trustChallenge) + challenge));
    } catch (...) {
        // A challenge that cannot be sent fails the check at once instead of waiting for the
        // time-out.
        pending.settle(QString());
    }
    // Without an earlier settle, the wait ends after trustAnswerTimeout (5 000 ms by default).
    pending.settleAfter(context_.sessionTimings().trustAnswerTimeout);
    const QString answer = co_await pending;
    if (!owner.alive()) co_return false;
    // A cancel or a newer check changes pendingChallenge_; the state then belongs to that newer
    // check and is left untouched.
    const bool stillMine = pendingChallenge_ == challenge;
    const bool proven =
        !answer.isEmpty() && stillMine &&
        constantTimeEquals(answer, TrustStore::answer(secret, context_.room(), challenge));
    if (stillMine) {
        pendingChallenge_.reset();
        pendingAnswer_.reset();
    }
    co_return proven;
}

void SessionTrust::cancelTrustCheck() {
    pendingChallenge_.reset();
    // Its end answers the waiting check with nothing.
    pendingAnswer_.reset();
}

void SessionTrust::requestPinFromController() {
    context_.send(SignalingMessage::pin(context_.room(), QLatin1String(pin_text::required)));
}

void SessionTrust::endPinRequest() {
    // Sent only with a client and through trySend(), so ending a request never throws.
    if (context_.hasSignaling())
        context_.trySend(SignalingMessage::pin(context_.room(), QLatin1String(pin_text::closed)));
}

void SessionTrust::submitPinAttempt(const QString& pin) {
    context_.send(SignalingMessage::pin(context_.room(), pin));
}

QCoro::Task<> SessionTrust::onPinMessage(SignalingMessage message) {
    if (!message.reason) co_return;
    const QString text = *message.reason;
    const bool host = context_.sessionState().role() == PeerRole::host;
    const QLatin1String challengePrefix(pin_text::trustChallenge);
    const QLatin1String answerPrefix(pin_text::trustAnswer);
    // Challenges are answered only by the controller, and answers settle only a host's pending
    // check. "Required" reaches only the controller. Any other text is a PIN attempt on the host,
    // while the controller reacts only to "closed".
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

QCoro::Task<> SessionTrust::answerTrustChallenge(QString challenge) {
    const SessionScope owner = context_.controllerScope();
    QString proof;
    const std::optional<QString> peerId = context_.currentPeerDeviceId();
    if (peerId) {
        TrustStore store(context_.database());
        const std::optional<std::optional<QString>> secret =
            co_await owner.await(store.grantFrom(*peerId));
        // The scope ended while reading the grant, so no answer is sent.
        if (!secret) co_return;
        // With no known host id or no grant, the proof stays empty but the bare prefix is still
        // sent, so the host's check ends without waiting for its time-out.
        if (*secret) proof = TrustStore::answer(**secret, context_.room(), challenge);
    }
    context_.trySend(
        SignalingMessage::pin(context_.room(), QLatin1String(pin_text::trustAnswer) + proof));
}

QCoro::Task<> SessionTrust::rememberGrant(std::optional<QString> from, QString secret) {
    const std::optional<QString> hostId =
        context_.currentPeerDeviceId() ? context_.currentPeerDeviceId() : from;
    if (!hostId) co_return;
    try {
        TrustStore store(context_.database());
        co_await store.rememberGrant(*hostId, secret);
    } catch (const std::exception& e) {
        qWarning("could not store the host's trust grant: %s", e.what());
    }
}

}  // namespace quorvel
