/*
 * Backs the session page: start() reads the session state once, connects to the notifier and the
 * controller, and, when there is a peer, creates the annotation, chat, voice-recording and picture
 * sources for the role. The host builds and owns its own preview compositor, fed by the
 * shared-screen frames; the controller shows the controller's viewer compositor, which it does not
 * own. Banner, bandwidth and text getters are recomputed from the controller when QML reads them,
 * and the model only emits change signals. close() tears everything down in a fixed order; it runs
 * once, also from the destructor, and afterwards the guarded methods do nothing.
 */
#include "screens/session_screen_model.h"

#include <algorithm>
#include <cstdlib>

#include <QCoreApplication>
#include <QEvent>

#include "providers/app_container.h"
#include "providers/session_controller.h"
#include "screens/session_input_mapper.h"
#include "screens/session_overlay_texts.h"
#include "services/screen/frame_compositor.h"
#include "services/screen/remote_cursor_tracker.h"
#include "services/screen/screen_share_host.h"
#include "services/session_features/annotation_feature.h"
#include "services/session_features/chat_files_feature.h"
#include "services/session_features/voice_recording_feature.h"

namespace quorvel {

namespace {

// Fire-and-forget: the task swallows every exception, and the QPointer is checked only before the
// await.
QCoro::Task<> endQuietly(QPointer<SessionController> controller) {
    if (!controller) co_return;
    try {
        co_await controller->endSession();
    } catch (...) {
    }
}

QCoro::Task<> changeModeQuietly(QPointer<SessionController> controller, AccessMode mode) {
    if (!controller) co_return;
    try {
        co_await controller->changeMode(mode);
    } catch (...) {
    }
}

}  // namespace

SessionScreenModel::SessionScreenModel(QObject* parent)
    : QObject(parent), input_(new SessionInputMapper(this)) {
    // Shows the zero-traffic text until the first stats report arrives.
    bandwidthText_ = quorvel::bandwidthText(NetworkStats{});
    bannerTimer_.setInterval(kBannerRefreshMs);
    connect(&bannerTimer_, &QTimer::timeout, this, &SessionScreenModel::bannersChanged);
    // Watches the whole application so that LanguageChange events reach eventFilter.
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

SessionScreenModel::~SessionScreenModel() {
    close();
}

void SessionScreenModel::setApp(AppContainer* app) {
    if (app_ == app) return;
    app_ = app;
    emit appChanged();
}

SessionController* SessionScreenModel::controller() const {
    // Before start() there is no stored controller, so this falls back to the app's current one.
    return controller_ ? controller_.data() : (app_ ? app_->sessionController() : nullptr);
}

void SessionScreenModel::start() {
    // Runs at most once, and only with an app set.
    if (started_ || !app_) return;
    started_ = true;
    controller_ = app_->sessionController();
    SessionNotifier* notifier = app_->session();
    const SessionState& state = notifier->state();
    role_ = state.role();
    mode_ = state.mode();
    status_ = state.status();
    input_->setMode(mode_);
    // Only the controlling side sends input, so on the host the mapper keeps an empty sink.
    if (role_ == PeerRole::controller) input_->setController(controller_);

    subscriptions_ << connect(notifier, &SessionNotifier::stateChanged, this,
                              &SessionScreenModel::onState);
    // Each banner signal also rechecks whether the per-minute timer should run.
    const auto banners = [this] {
        updateBannerTimer();
        emit bannersChanged();
    };
    subscriptions_ << connect(controller_, &SessionController::linkInterruptedChanged, this,
                              banners);
    subscriptions_ << connect(controller_, &SessionController::peerAwaySinceChanged, this, banners);
    subscriptions_ << connect(controller_, &SessionController::remoteDesktopStateChanged, this,
                              banners);
    subscriptions_ << connect(controller_, &SessionController::keyCaptureLimitedChanged, this,
                              banners);
    subscriptions_ << connect(controller_, &SessionController::peerDeviceIdChanged, this,
                              &SessionScreenModel::peerDeviceIdChanged);
    updateBannerTimer();

    // Without a peer the page shows its empty bodies and the actions that need no service.
    hasPeer_ = controller_->hasPeer();
    if (hasPeer_) {
        annotation_ = std::make_unique<AnnotationFeature>(
            role_, controller_->peer(), controller_,
            role_ == PeerRole::host ? AnnotationFeature::openScreenOverlay() : nullptr);
        input_->setAnnotation(annotation_.get());
        chatFiles_ = std::make_unique<ChatFilesFeature>(role_, controller_->peer());
        if (role_ == PeerRole::host) {
            hostPreviewSubscription_ =
                connect(controller_, &SessionController::hostPreviewFramesChanged, this,
                        &SessionScreenModel::rebuildHostPreview);
            rebuildHostPreview();
        } else {
            viewerSubscription_ = connect(controller_, &SessionController::viewerChanged, this,
                                          &SessionScreenModel::followViewer);
            followViewer();
        }
        voiceRecording_ = std::make_unique<VoiceRecordingFeature>(
            controller_->peer(), role_ == PeerRole::host, [this] { return compositor_; });
        connect(voiceRecording_.get(), &VoiceRecordingFeature::snack, this,
                &SessionScreenModel::snack);
    }
    emit setUp();
    emit stateChanged();
    emit textsChanged();
    emit bannersChanged();
    emit peerDeviceIdChanged();
}

void SessionScreenModel::followViewer() {
    if (closed_ || !controller_) return;
    // The tracker first: the compositor's change notifies both.
    tracker_ = controller_->viewerCursorTracker();
    // Passed as not owned, because the viewer compositor belongs to the controller and is never
    // disposed here.
    replaceCompositor(controller_->viewerCompositor(), false);
    watchBandwidth(controller_->viewerBandwidthMonitor());
}

// Each change of the host's frame source builds a new compositor, and a null source leaves none.
void SessionScreenModel::rebuildHostPreview() {
    if (closed_ || !controller_) return;
    ScreenShareHost* host = controller_->hostPreviewFrames();
    FrameCompositor* next = nullptr;
    if (host) {
        QPointer<SessionController> c(controller_);
        next = new FrameCompositor(
            [c] {
                if (c) c->requestHostKeyframe();
            },
            {}, /*skipWhileHidden=*/true);
        // A preview of what is shared: ten pictures a second show it as well as thirty, and
        // each one skipped is a JPEG the host does not decode beside the one it encoded.
        next->setMinBatchGap(kHostPreviewGapMs);
        connect(host, &ScreenShareHost::previewFrame, next, &FrameCompositor::onPayload);
    }
    replaceCompositor(next, true);
    // The keyframe is requested only after the new compositor is connected and in place.
    if (host) controller_->requestHostKeyframe();
    watchBandwidth(controller_->bandwidthMonitor());
}

void SessionScreenModel::replaceCompositor(FrameCompositor* next, bool owned) {
    FrameCompositor* old = compositor_;
    const bool oldOwned = compositorOwned_;
    // Setting the same compositor again keeps the previous ownership flag.
    if (old == next) return;
    compositor_ = next;
    compositorOwned_ = owned;
    // The signal fires while the old compositor is still alive, so anyone reacting to it moves to
    // the new one before the old one is disposed.
    emit compositorChanged();
    if (old && oldOwned) {
        old->dispose();
        // Decoding may still be finishing on the pool; its queued result needs the object.
        old->deleteLater();
    }
}

void SessionScreenModel::showCompositor(FrameCompositor* compositor) {
    replaceCompositor(compositor, false);
}

void SessionScreenModel::watchBandwidth(BandwidthMonitor* monitor) {
    // The same monitor with a live connection changes nothing; otherwise the old connection is
    // dropped, and a null monitor leaves the badge unsubscribed.
    if (monitor == watchedMonitor_ && bandwidthSubscription_) return;
    disconnect(bandwidthSubscription_);
    watchedMonitor_ = monitor;
    if (!monitor) return;
    bandwidthSubscription_ =
        connect(monitor, &BandwidthMonitor::stats, this, [this](NetworkStats stats) {
            // Small wobbles are not news, and every new text is a repaint. On the host it is
            // more: the badge is on the shared screen, so its change is captured and sent,
            // which changes the rate it shows. Quiet (0) is always shown; other rates only when
            // they move by more than one small frame a second could, or by a tenth.
            constexpr qint64 kRateDeadbandBytes = 8000;
            const qint64 rate = stats.bytesSent + stats.bytesReceived;
            // Example: shown 50000 bytes, new 54000 bytes: the difference of 4000 is within
            // max(8000, 5000), so 50000 stays. The whole rate goes into bytesSent because
            // bandwidthText only uses the sum. The first report, with nothing shown yet, always
            // passes.
            if (shownRateBytes_ && rate != 0 &&
                std::abs(rate - *shownRateBytes_) <=
                    std::max(kRateDeadbandBytes, *shownRateBytes_ / 10)) {
                stats.bytesSent = *shownRateBytes_;
                stats.bytesReceived = 0;
            }
            shownRateBytes_ = stats.bytesSent + stats.bytesReceived;
            // Example: round-trip time shown 40 ms, new 45 ms: the difference of 5 is within
            // max(2, 8), so 40 stays.
            if (stats.rttMs && shownRttMs_ &&
                std::abs(*stats.rttMs - *shownRttMs_) <= std::max(2, *shownRttMs_ / 5))
                stats.rttMs = shownRttMs_;
            shownRttMs_ = stats.rttMs;
            const QString text = quorvel::bandwidthText(stats);
            // An unchanged text emits nothing, so QML repaints only on a real change.
            if (text == bandwidthText_) return;
            bandwidthText_ = text;
            emit bandwidthChanged();
        });
}

void SessionScreenModel::setFullScreen(bool on) {
    if (on == fullScreen_) return;
    fullScreen_ = on;
    emit viewChanged();
}

void SessionScreenModel::setActualSize(bool on) {
    if (on == actualSize_) return;
    actualSize_ = on;
    emit viewChanged();
}

// Returns whether the key was used: F11 always toggles, and Escape is used only to leave full
// screen.
bool SessionScreenModel::viewerKey(int key) {
    if (key == Qt::Key_F11) {
        setFullScreen(!fullScreen_);
        return true;
    }
    if (key == Qt::Key_Escape && fullScreen_) {
        setFullScreen(false);
        return true;
    }
    return false;
}

void SessionScreenModel::close() {
    if (closed_) return;
    closed_ = true;
    // Disconnecting first stops late signals from rebuilding a compositor or restarting the timer
    // during teardown.
    for (const auto& connection : subscriptions_) disconnect(connection);
    subscriptions_.clear();
    disconnect(bandwidthSubscription_);
    disconnect(hostPreviewSubscription_);
    disconnect(viewerSubscription_);
    bannerTimer_.stop();
    // The keyboard goes back to the local machine with the page.
    if (started_ && role_ == PeerRole::controller && controller_)
        controller_->setControllerKeyboardFocus(false);
    // From here on pointer and text input send nothing.
    input_->setSink({});
    // Before the compositor goes: a running recording is finished without a message.
    voiceRecording_.reset();
    input_->setAnnotation(nullptr);
    annotation_.reset();  // disposes the service and clears the host's overlay
    if (chatFiles_) chatFiles_->dispose();
    // The controller's viewer stays with the session; only the host's preview is this page's.
    replaceCompositor(nullptr, false);
    tracker_ = nullptr;
}

void SessionScreenModel::onState(const SessionState& state) {
    mode_ = state.mode();
    status_ = state.status();
    input_->setMode(mode_);
    emit stateChanged();
    // An ended session asks the page to close; the model itself is not closed here.
    if (status_ == SessionStatus::ended) emit closeRequested();
}

QString SessionScreenModel::title() const {
    return role_ == PeerRole::host
               ? QCoreApplication::translate("SessionScreen", "Sharing your device")
               : QCoreApplication::translate("SessionScreen", "Controlling device");
}

bool SessionScreenModel::showTrust() const {
    if (role_ != PeerRole::host || !controller_) return false;
    const auto& id = controller_->peerDeviceId();
    // The host offers trust only once the peer's device id is known and not empty.
    return id && !id->isEmpty();
}

bool SessionScreenModel::connectionBannerVisible() const {
    return controller_ && controller_->linkInterrupted();
}

QString SessionScreenModel::connectionBannerText() const {
    if (!controller_) return {};
    return connectionBannerTextFor(controller_->peerAwaySince(), QDateTime::currentDateTimeUtc());
}

QString SessionScreenModel::connectionBannerTextFor(const std::optional<QDateTime>& awaySince,
                                                    const QDateTime& now) {
    if (awaySince) {
        return QCoreApplication::translate(
                   "SessionScreen",
                   "The other device went offline %1 min ago. The session continues if it comes "
                   "back; press End to stop waiting.")
            .arg(minutesSince(*awaySince, now));
    }
    return QCoreApplication::translate(
        "SessionScreen",
        "Connection interrupted — reconnecting… (keeps trying until you end the session)");
}

// Zero means no banner, an odd state a protected screen, and any other even state an administrator
// window: for example 3 gives ProtectedScreen and 2 gives AdministratorWindow.
int SessionScreenModel::desktopBannerFor(int desktopState) {
    if (desktopState == 0) return NoDesktopBanner;
    return desktopState % 2 != 0 ? ProtectedScreen : AdministratorWindow;
}

int SessionScreenModel::desktopBanner() const {
    // Only the controlling side shows these banners.
    if (role_ != PeerRole::controller || !controller_) return NoDesktopBanner;
    return desktopBannerFor(controller_->remoteDesktopState());
}

QString SessionScreenModel::desktopBannerText() const {
    switch (desktopBanner()) {
        case ProtectedScreen:
            return QCoreApplication::translate(
                "SessionScreen",
                "The shared computer is showing a protected screen (an administrator prompt "
                "or the lock screen). It can't be seen or controlled remotely — the person "
                "there must answer it.");
        case AdministratorWindow:
            return QCoreApplication::translate(
                "SessionScreen",
                "An administrator window is in front on the shared computer. It can't be "
                "controlled remotely unless Quorvel runs as administrator there.");
        default:
            return {};
    }
}

QString SessionScreenModel::keyCaptureNote() const {
    if (role_ != PeerRole::controller || !controller_ || !controller_->keyCaptureLimited())
        return {};
    return QCoreApplication::translate(
        "SessionScreen",
        "Shortcut keys this desktop keeps for itself (such as Alt+Tab) act on this computer, "
        "not on the shared one.");
}

void SessionScreenModel::updateBannerTimer() {
    // Only the offline text changes with time.
    const bool ticking =
        !closed_ && controller_ && controller_->linkInterrupted() && controller_->peerAway();
    // The timer re-emits bannersChanged so the offline minute count keeps moving; it starts only
    // if it is not already running, so repeated checks do not restart its interval.
    if (ticking && !bannerTimer_.isActive())
        bannerTimer_.start();
    else if (!ticking)
        bannerTimer_.stop();
}

QObject* SessionScreenModel::voiceRecording() const {
    return voiceRecording_.get();
}

QObject* SessionScreenModel::compositorObject() const {
    return compositor_;
}

QObject* SessionScreenModel::cursorTrackerObject() const {
    return tracker_.data();
}

void SessionScreenModel::endSession() {
    endQuietly(controller_);
}

void SessionScreenModel::trustDevice() {
    trustTask();
}

QCoro::Task<> SessionScreenModel::trustTask() {
    // The task can outlive the model, so the model is guarded after the await and the snack is
    // skipped once the page has closed.
    QPointer<SessionScreenModel> self(this);
    QPointer<SessionController> c(controller_);
    if (!c) co_return;
    bool trusted = false;
    try {
        trusted = co_await c->trustConnectedController();
    } catch (...) {
        // A failed call counts as not trusted and shows nothing.
        trusted = false;
    }
    if (!trusted || !self || self->closed_) co_return;
    emit self->snack(QCoreApplication::translate("SessionScreen", "Device trusted for View Only."));
}

QString SessionScreenModel::securityCodeTextFor(const std::optional<QString>& code) {
    if (!code)
        return QCoreApplication::translate(
            "SessionScreen", "The security code isn't available yet. Try again in a moment.");
    return QCoreApplication::translate("SessionScreen", "Both devices should show the same code:") +
           QStringLiteral("\n\n") + *code + QStringLiteral("\n\n") +
           QCoreApplication::translate(
               "SessionScreen",
               "Compare it with the other person (for example on the phone). If the codes are "
               "different, someone may be listening in on this connection — end the session.");
}

QString SessionScreenModel::securityCodeText() const {
    WebRtcPeer* peer = controller_ ? controller_->peer() : nullptr;
    return securityCodeTextFor(peer ? peer->securityCode() : std::nullopt);
}

void SessionScreenModel::switchMonitor(int index) {
    if (controller_ && index >= 0) controller_->switchHostMonitor(index);
}

void SessionScreenModel::changeMode(int mode) {
    // Only the host changes the mode, and the int from QML must lie between 0 and fullControl
    // before the cast.
    if (role_ != PeerRole::host || mode < 0 || mode > int(AccessMode::fullControl)) return;
    changeModeQuietly(controller_, AccessMode(mode));
}

void SessionScreenModel::typeText(const QString& text, bool withEnter) {
    // With Enter requested, a newline goes to the host in the same text.
    const QString typed = withEnter ? text + QLatin1Char('\n') : text;
    if (closed_) return;
    input_->typeText(typed);
}

void SessionScreenModel::setKeyboardFocus(bool focused) {
    // Repeated values are ignored, so the controller hears only real focus changes; close() sends
    // the final false.
    if (closed_ || keyboardFocused_ == focused) return;
    keyboardFocused_ = focused;
    if (role_ == PeerRole::controller && controller_)
        controller_->setControllerKeyboardFocus(focused);
}

bool SessionScreenModel::eventFilter(QObject* watched, QEvent* event) {
    // A language switch re-emits the text signals so QML reads the translated strings again; the
    // event itself is always passed on.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange) {
        emit textsChanged();
        emit bannersChanged();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace quorvel
