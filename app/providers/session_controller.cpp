// Core of the session controller: connecting, the serialized signaling queue, the host's
// consent, the media link as host, contact cards, ending and teardown.
#include "providers/session_controller.h"

#include <QJsonDocument>
#include <QTimer>

#include "models/contact_card.h"
#include "models/errors.h"
#include "providers/app_container.h"
#include "providers/session/controller_input.h"
#include "providers/session/host_input.h"
#include "providers/session/session_link.h"
#include "providers/session/session_signaling.h"
#include "providers/session/session_trust.h"
#include "providers/session/viewer_pipeline.h"
#include "services/device_identity.h"
#include "services/native/native_library_loader.h"
#include "services/one_shot.h"
#include "services/signaling_client.h"
#include "services/storage/app_database.h"

namespace quorvel {

namespace {

// The "platform" of this device's contact card.
QString localPlatform() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

}  // namespace

QCoro::Task<> SessionController::releaseDetached(QPointer<AppDatabase> db,
                                                 std::optional<qint64> logId,
                                                 std::optional<QString> mode, HostMedia media,
                                                 std::unique_ptr<WebRtcPeer> peer,
                                                 SignalingClient* client) {
    if (logId && db) {
        try {
            co_await db->finishActivityLog(*logId, mode);
        } catch (...) {
            // The row stays open; nothing else depends on it.
        }
    }
    // The screen-sharing services use the peer until they are disposed.
    co_await SessionHostMedia::release(std::move(media));
    if (peer) {
        co_await peer->dispose();
        // Released from the event loop: a pending peer operation may still unwind into it.
        peer.release()->deleteLater();
    }
    if (client) {
        client->dispose();
        client->deleteLater();
    }
}

SessionController::SessionController(AppContainer* container, SessionControllerOptions options,
                                     QObject* parent)
    : QObject(parent), container_(container), options_(std::move(options)), generations_(this) {
    // The notifier is created before this object so it outlives it in the container; the
    // database is not touched until a session needs it.
    notifier_ = container_->session();
    signaling_ = std::make_unique<SessionSignaling>(
        generations_, [this](SignalingMessage m) { return handleMessage(std::move(m)); });
    connect(signaling_.get(), &SessionSignaling::lost, this, &SessionController::onSignalingLost);
    // The parts are made once this object is whole: they ask it for the session's state.
    SessionContext& context = *this;
    link_ = std::make_unique<SessionLink>(context);
    connect(link_.get(), &SessionLink::interruptedChanged, this,
            &SessionController::linkInterruptedChanged);
    connect(link_.get(), &SessionLink::peerAwaySinceChanged, this,
            &SessionController::peerAwaySinceChanged);
    connect(link_.get(), &SessionLink::connectTimedOut, this,
            [this](quint64 armedGeneration) { onConnectTimeout(armedGeneration); });
    connect(link_.get(), &SessionLink::iceRestartOffered, this,
            &SessionController::iceRestartOffered);
    connect(link_.get(), &SessionLink::resumeAttempted, this, &SessionController::resumeAttempted);

    trust_ = std::make_unique<SessionTrust>(context);
    connect(trust_.get(), &SessionTrust::pinRequested, this, &SessionController::pinRequested);
    connect(trust_.get(), &SessionTrust::pinRequestEnded, this,
            &SessionController::pinRequestEnded);
    connect(trust_.get(), &SessionTrust::pinAttempt, this, &SessionController::pinAttempt);

    hostMedia_ = std::make_unique<SessionHostMedia>(context);
    connect(hostMedia_.get(), &SessionHostMedia::monitorIndexChanged, this,
            &SessionController::monitorIndexChanged);
    connect(hostMedia_.get(), &SessionHostMedia::hostPreviewFramesChanged, this,
            &SessionController::hostPreviewFramesChanged);

    hostInput_ = std::make_unique<HostRemoteInput>(context);
    connect(hostInput_.get(), &HostRemoteInput::tapIndicator, this,
            &SessionController::tapIndicator);
    connect(hostInput_.get(), &HostRemoteInput::guideCursorMove, this,
            &SessionController::guideCursorMove);
    connect(hostInput_.get(), &HostRemoteInput::idleTimedOut, this,
            &SessionController::onIdleTimeout);
    // Every start, switch and recovery of the shared monitor moves the injector's origin.
    connect(hostMedia_.get(), &SessionHostMedia::originChanged, hostInput_.get(),
            &HostRemoteInput::setMonitorOrigin);

    SessionLink* link = link_.get();
    controllerInput_ =
        std::make_unique<ControllerRemoteInput>(context, [link] { return link->interrupted(); });
    connect(controllerInput_.get(), &ControllerRemoteInput::remoteDesktopStateChanged, this,
            &SessionController::remoteDesktopStateChanged);
    connect(controllerInput_.get(), &ControllerRemoteInput::keyCaptureLimitedChanged, this,
            &SessionController::keyCaptureLimitedChanged);

    viewer_ = std::make_unique<ViewerPipeline>();
    connect(viewer_.get(), &ViewerPipeline::changed, this, &SessionController::viewerChanged);
}

SessionController::~SessionController() {
    dispose();
}

SessionNotifier* SessionController::notifier() const {
    return notifier_;
}

const SessionState& SessionController::sessionState() const {
    return notifier()->state();
}

DeviceIdentity* SessionController::deviceIdentity() {
    return container_->deviceIdentity();
}

NativeLibraryLoader& SessionController::nativeLoader() {
    return *sharedNativeLoader();
}

std::shared_ptr<NativeLibraryLoader> SessionController::sharedNativeLoader() {
    if (!nativeLoader_) nativeLoader_ = std::make_shared<NativeLibraryLoader>();
    return nativeLoader_;
}

bool SessionController::idleViewOnlyEnabled() {
    try {
        return container_->idleViewOnly()->enabled();
    } catch (const std::exception&) {
        // Without the settings (the database is closing) there is no fallback.
        return false;
    }
}

AppDatabase* SessionController::database() {
    // Once the database is gone (the container is closing) it is not made again.
    if (!database_) database_ = QPointer<AppDatabase>(container_->database());
    if (!*database_) throw StateError(QStringLiteral("the database is closed"));
    return *database_;
}

// ---- starting a session

QCoro::Task<QString> SessionController::hostSession() {
    const SessionScope scope = generations_.ownerScope();
    DeviceIdentity* identity = container_->deviceIdentity();
    const QString code = co_await identity->hostCode();
    const QString hostKey = co_await identity->hostKey();
    const QString token = co_await identity->presenceToken();
    if (!scope.alive()) co_return code;
    notifier()->startAsHost(code);
    // Set before connecting: what happens meanwhile (the user leaves, the server refuses this
    // host) may clear it, and must not be undone when the connect returns.
    autoRehost_ = true;
    co_await connectSignaling(PeerRole::host, code, hostKey, token);
    co_return code;
}

QCoro::Task<> SessionController::connectSignaling(PeerRole role, QString code,
                                                  std::optional<QString> hostKey,
                                                  std::optional<QString> presenceToken) {
    const bool alive = co_await generations_.ownerScope().await(teardown());
    if (!alive) co_return;
    const SessionScope scope = generations_.scope();
    joinParams_ = JoinParams{hostKey, presenceToken, role, code};
    SignalingClient* client = makeSignalingClient();
    QPointer<SignalingClient> joined(client);
    attachSignaling(client);

    std::optional<QString> failure;
    try {
        co_await client->connectAndJoin(hostKey, presenceToken, role, code);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!scope.alive()) {
        // The user left meanwhile; the teardown already released the client.
        if (joined) joined->dispose();
        co_return;
    }
    if (!failure) {
        try {
            AppDatabase* db = database();
            const std::optional<qint64> id =
                co_await scope.await(db->startActivityLog(peerRoleWire(role)));
            if (!id) co_return;
            activityLogId_ = *id;
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
    }
    if (failure && scope.alive())
        notifier()->onError(QStringLiteral("Could not reach the signaling server: ") + *failure);
}

SignalingClient* SessionController::makeSignalingClient() {
    // Not parented: its release may finish after this object is gone.
    return new SignalingClient(options_.signalingUrl, options_.ssl);
}

void SessionController::attachSignaling(SignalingClient* client) {
    signaling_->attach(client);
    link_->setSignalingUp(true);
}

void SessionController::replaceSignaling(SignalingClient* client) {
    signaling_->replace(client);
    link_->setSignalingUp(true);
}

QCoro::Task<> SessionController::handleMessage(SignalingMessage m) {
    const SessionScope scope = generations_.scope();
    const PeerRole role = notifier()->state().role();
    switch (m.type) {
        case SignalingMessageType::join:
            break;
        case SignalingMessageType::peerJoined: {
            notifier()->onPeerJoined();
            if (!hasSignaling()) break;
            const std::optional<QString> id =
                co_await scope.await(container_->deviceIdentity()->getOrCreate());
            if (!id) break;
            send(SignalingMessage::deviceId(m.room, *id));
            break;
        }
        case SignalingMessageType::peerLeft: {
            if (link_->established()) break;
            const SessionStatus status = notifier()->state().status();
            if (role == PeerRole::host && (status == SessionStatus::awaitingConsent ||
                                           status == SessionStatus::waitingForPeer))
                goBackToWaiting();
            else
                co_await endedByPeer();
            break;
        }
        case SignalingMessageType::consent:
            // Only the answer to a pending request counts: a later "consent" (from a host that
            // misbehaves, or one relayed again) must not replace the running session's peer.
            if (role == PeerRole::controller &&
                notifier()->state().status() == SessionStatus::awaitingConsent)
                co_await onConsentMessage(std::move(m));
            break;
        case SignalingMessageType::offer:
            if (peer_) co_await answerOffer(m.sdp.value_or(QString()));
            break;
        case SignalingMessageType::answer:
            if (WebRtcPeer* p = peer_.get()) co_await p->applyAnswer(m.sdp.value_or(QString()));
            break;
        case SignalingMessageType::iceCandidate:
            if (m.candidate && m.candidate->isObject() && peer_) {
                WebRtcPeer* p = peer_.get();
                co_await p->addRemoteIceCandidate(m.candidate->toObject());
            }
            break;
        case SignalingMessageType::modeChange:
            if (m.mode && role == PeerRole::controller) followHostMode(*m.mode);
            break;
        case SignalingMessageType::end:
            co_await endedByPeer();
            break;
        case SignalingMessageType::deviceId:
            setPeerDeviceId(m.reason);
            if (activityLogId_ && m.reason) {
                AppDatabase* db = database();
                co_await db->updateActivityLogPeerDevice(*activityLogId_, *m.reason);
            }
            break;
        case SignalingMessageType::pin:
            co_await trust_->onPinMessage(std::move(m));
            break;
        case SignalingMessageType::iceServers:
            signaling_->setIceServers(m.iceServers);
            break;
        case SignalingMessageType::contact:
            if (m.card) co_await saveContactCard(*m.card);
            break;
        case SignalingMessageType::resumeToken:
            link_->setResumeToken(m.reason);
            break;
        case SignalingMessageType::resumed:
            if (role == PeerRole::controller && m.mode && notifier()->state().mode() != m.mode)
                followHostMode(*m.mode);
            break;
        case SignalingMessageType::peerAway:
            link_->markPeerAway();
            break;
        case SignalingMessageType::peerBack:
            link_->markPeerBack();
            break;
        case SignalingMessageType::error:
            co_await onServerError(std::move(m));
            break;
    }
}

void SessionController::send(const SignalingMessage& message) {
    signaling_->send(message);
}

bool SessionController::trySend(const SignalingMessage& message) {
    return signaling_->trySend(message);
}

bool SessionController::hasSignaling() const {
    return signaling_->client() != nullptr;
}

QString SessionController::room() const {
    if (joinParams_) return joinParams_->code;
    return notifier()->state().code().value_or(QString());
}

void SessionController::goBackToWaiting() {
    setPeerDeviceId(std::nullopt);
    trust_->cancelTrustCheck();
    notifier()->backToWaiting();
}

// ---- contact cards

QCoro::Task<> SessionController::sendContactCard() {
    if (!hasSignaling()) co_return;
    const SessionScope owner = generations_.ownerScope();
    try {
        DeviceIdentity* identity = container_->deviceIdentity();
        const QString id = co_await identity->getOrCreate();
        const QString code = co_await identity->hostCode();
        const QString token = co_await identity->presenceToken();
        if (!owner.alive()) co_return;
        QVariantMap card{{QStringLiteral("deviceId"), id},
                         {QStringLiteral("code"), code},
                         {QStringLiteral("name"), DeviceIdentity::localDeviceName()},
                         {QStringLiteral("platform"), localPlatform()},
                         {QStringLiteral("presenceToken"), token}};
        trySend(SignalingMessage::contact(room(), card));
    } catch (...) {
        // A card that cannot be sent only costs the other side a saved-device entry.
    }
}

QCoro::Task<> SessionController::saveContactCard(QVariantMap card) {
    const std::optional<ContactCard> contact = ContactCard::fromCard(card);
    if (!contact) co_return;
    AppDatabase* db = database();
    co_await db->saveRecentDevice(contact->code, contact->deviceId, contact->name,
                                  contact->platform, contact->presenceToken);
}

// ---- consent and mode (host)

QCoro::Task<> SessionController::hostGrantConsent(AccessMode mode) {
    if (notifier()->state().status() != SessionStatus::awaitingConsent || !hasSignaling())
        co_return;
    const SessionScope scope = generations_.scope();
    notifier()->hostGrantsConsent(mode);
    send(SignalingMessage::consent(room(), true, mode));
    hostInput_->applyMode(mode);
    const bool alive = co_await scope.await(sendContactCard());
    if (!alive) co_return;
    co_await startMediaAsHost();
}

QCoro::Task<> SessionController::hostDenyConsent() {
    if (notifier()->state().status() == SessionStatus::awaitingConsent && hasSignaling())
        trySend(SignalingMessage::consent(room(), false));
    setPeerDeviceId(std::nullopt);
    trust_->cancelTrustCheck();
    notifier()->hostDeniesConsent();
    co_return;
}

QCoro::Task<> SessionController::changeMode(AccessMode mode) {
    notifier()->changeMode(mode);
    if (hasSignaling()) trySend(SignalingMessage::modeChange(room(), mode));
    sendControl(QJsonObject{{QStringLiteral("mode"), accessModeWire(mode)}});
    hostInput_->applyMode(mode);
    co_return;
}

// ---- the media link

std::unique_ptr<WebRtcPeer> SessionController::makePeer() {
    if (options_.makePeer) return options_.makePeer(signaling_->iceServers());
    return std::make_unique<WebRtcPeer>(signaling_->iceServers());
}

void SessionController::bindPeer(WebRtcPeer* peer) {
    // Link states and control messages are handled from the event loop, not inside the peer's
    // own signal emission: their handling may end the session and dispose this very peer.
    // The generation stamp drops what was queued for a session that has since been torn down.
    const SessionScope scope = generations_.scope();
    peerConnections_ << connect(peer, &WebRtcPeer::localCandidate, this,
                                [this](const QJsonObject& candidate) {
                                    if (hasSignaling())
                                        trySend(SignalingMessage::iceCandidate(room(), candidate));
                                });
    peerConnections_ << connect(
        peer, &WebRtcPeer::connectionStateChanged, this,
        [this, scope](WebRtcPeer::ConnectionState s) {
            if (scope.alive()) onLinkState(s);
        },
        Qt::QueuedConnection);
    peerConnections_ << connect(
        peer->messagesOn(SessionChannel::control), &PeerChannel::textMessage, this,
        [this, scope](const QString& text) {
            if (scope.alive()) handleControl(text);
        },
        Qt::QueuedConnection);
}

WebRtcPeer* SessionController::openPeer() {
    peer_ = makePeer();
    emit peerChanged();
    // The connect time-out runs from the moment the session has a peer.
    link_->armConnectTimer();
    WebRtcPeer* p = peer_.get();
    p->initialize();
    bindPeer(p);
    return p;
}

QCoro::Task<> SessionController::startMediaAsHost() {
    const SessionScope scope = generations_.scope();
    WebRtcPeer* p = openPeer();
    const std::optional<QString> sdp = co_await scope.await(p->createOfferAsHost());
    if (!sdp) co_return;
    send(SignalingMessage::offer(room(), *sdp));
    hostMedia_->start();
    hostInput_->start();
}

void SessionController::sendControl(const QJsonObject& object) {
    if (!peer_) return;
    try {
        peer_->sendText(SessionChannel::control,
                        QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
    } catch (...) {
        // A control message that cannot leave changes nothing on this side.
    }
}

// ---- ending

QCoro::Task<> SessionController::endedByPeer() {
    const SessionScope owner = generations_.ownerScope();
    const quint64 g = generations_.current();
    const bool rehost = autoRehost_ && notifier()->state().role() == PeerRole::host;
    notifier()->endSession();
    const bool alive = co_await owner.await(teardown());
    if (!alive) co_return;
    // Only this teardown happened meanwhile: nobody else has started a session.
    if (rehost && autoRehost_ && generations_.current() == g + 1) {
        try {
            co_await hostSession();
        } catch (...) {
            // Hosting again is a convenience; the user can still start it from the screen.
        }
    }
}

QCoro::Task<> SessionController::endSession() {
    co_await finishByUser(true);
}

QCoro::Task<> SessionController::leave() {
    co_await finishByUser(false);
}

QCoro::Task<> SessionController::finishByUser(bool markEnded) {
    autoRehost_ = false;
    if (hasSignaling()) trySend(SignalingMessage::end(room()));
    if (markEnded) notifier()->endSession();
    const bool alive = co_await generations_.ownerScope().await(sayBye());
    if (!alive) co_return;
    co_await teardown();
}

QCoro::Task<> SessionController::sayBye() {
    if (!peer_ || !link_->established()) co_return;
    sendControl(QJsonObject{{QStringLiteral("bye"), 1}});
    // The wait ends early when the controller goes: a leave must not stay suspended behind it
    // (at the process's end it would never be resumed).
    auto waited = std::make_shared<OneShot<bool>>(false);
    QTimer::singleShot(options_.timings.byeWait, this, [waited] { waited->settle(true); });
    const QMetaObject::Connection gone =
        connect(this, &QObject::destroyed, [waited] { waited->settle(false); });
    QPointer<SessionController> self(this);
    co_await *waited;
    if (self) disconnect(gone);
}

QCoro::Task<> SessionController::teardown() {
    // Every state change happens before the first suspension, so overlapping teardowns and a
    // teardown started from dispose() see a consistent controller; only the releases wait.
    std::optional<qint64> logId = std::exchange(activityLogId_, std::nullopt);
    std::optional<QString> mode;
    if (logId && notifier() && notifier()->state().mode())
        mode = accessModeWire(*notifier()->state().mode());

    signaling_->disconnectClient();
    for (const auto& c : std::as_const(peerConnections_)) disconnect(c);
    peerConnections_.clear();

    link_->stopSupervision();
    hostInput_->stopDeskReports();

    signaling_->clearQueue();
    trust_->cancelTrustCheck();

    link_->clearPeerAway();
    controllerInput_->setRemoteDesktopState(0);
    link_->endSession();  // a running resume loop stops at its next scope check
    joinParams_.reset();
    generations_.advance();
    link_->clearInterrupted();
    controllerInput_->forgetFocus();

    hostInput_->releaseHeld();
    link_->releaseKeepAwake();
    hostInput_->stopIdleFallback();

    // The host's media services are disposed by the release below, before the peer they use;
    // from here on nothing of them is reachable through this object.
    HostMedia media = hostMedia_->detach();
    viewer_->release();
    controllerInput_->release();
    hostInput_->release();

    std::unique_ptr<WebRtcPeer> peer = std::move(peer_);
    SignalingClient* client = signaling_->take();
    setPeerDeviceId(std::nullopt);
    signaling_->clearIceServers();
    if (peer) emit peerChanged();

    QPointer<AppDatabase> db = database_.value_or(QPointer<AppDatabase>());
    co_await releaseDetached(db, logId, mode, std::move(media), std::move(peer), client);
}

void SessionController::dispose() {
    if (disposed_) return;
    disposed_ = true;
    autoRehost_ = false;
    // teardown() changes all state synchronously; the release it then waits for does not use
    // this object, so it may finish after the object is gone.
    teardown();
}

// ---- observable values

void SessionController::setPeerDeviceId(std::optional<QString> value) {
    if (peerDeviceId_ == value) return;
    peerDeviceId_ = std::move(value);
    emit peerDeviceIdChanged();
}

}  // namespace quorvel
