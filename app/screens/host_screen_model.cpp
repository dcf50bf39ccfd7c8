#include "screens/host_screen_model.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <chrono>

#include "platform/attention.h"
#include "providers/app_container.h"
#include "providers/session_controller.h"
#include "screens/accessibility_disclosure.h"
#include "services/discovery/host_lan_announcement.h"

namespace quorvel {

namespace {

QString renewalText() {
    return QCoreApplication::translate(
        "HostScreen",
        "This device was trusted with an older version. Approve it once more and tap \"Trust "
        "this device\" again to keep skipping the question.");
}

}  // namespace

HostScreenModel::HostScreenModel(QObject* parent) : QObject(parent) {}

HostScreenModel::~HostScreenModel() {
    // Leaving the page any way at all ends hosting, like "Stop sharing". Waiting prompts are
    // released here; they resume later, find this object gone and stop.
    close();
}

void HostScreenModel::setApp(AppContainer* app) {
    if (app_ == app || completed_) return;
    app_ = app;
    controller_ = app ? app->sessionController() : nullptr;
    emit appChanged();
}

void HostScreenModel::componentComplete() {
    if (completed_) return;
    completed_ = true;
    if (!app_ || !controller_) return;
    shown_ = true;
    SessionNotifier* notifier = app_->session();
    connect(notifier, &SessionNotifier::stateChanged, this,
            [this](const SessionState& state) { onState(state); });
    onState(notifier->state());
    startHosting();
}

QCoro::Task<> HostScreenModel::startHosting() {
    QPointer<SessionController> controller = controller_;
    QPointer<HostScreenModel> self(this);
    QString code;
    try {
        // The code reaches the screen through the session state.
        code = co_await controller->hostSession();
    } catch (...) {
        // Reaching the server fails into the session's error state; anything else (storage
        // gone while the app shuts down) leaves nothing to show.
    }
    if (!self || !self->shown_ || code.isEmpty() || !self->app_) co_return;
    self->lan_ = new HostLanAnnouncement(self->app_->database(), self);
    self->lan_->start(code);
}

HostScreenModel::StatusLine HostScreenModel::statusLine() const {
    switch (status_) {
        case SessionStatus::idle:
            return Starting;
        case SessionStatus::waitingForPeer:
            return WaitingForController;
        case SessionStatus::awaitingConsent:
            return ReviewingRequest;
        case SessionStatus::connecting:
            return Connecting;
        case SessionStatus::connected:
            return Connected;
        case SessionStatus::ended:
            return Ended;
        case SessionStatus::error:
            return Failed;
    }
    return Failed;
}

void HostScreenModel::onState(const SessionState& state) {
    if (!shown_) return;
    const QString code = state.code().value_or(QString());
    const SessionStatus previous = status_;
    if (code != code_ || state.status() != status_) {
        code_ = code;
        status_ = state.status();
        emit stateChanged();
    }

    if (status_ == SessionStatus::awaitingConsent && !prompting_) {
        prompting_ = true;
        ++requestCount_;
        emit promptingChanged();
        IncomingRequestAlert::show();
        consentPrompt(requestCount_);
    } else if (status_ != SessionStatus::awaitingConsent && prompting_) {
        prompting_ = false;
        emit promptingChanged();
        IncomingRequestAlert::clear();
        closeDialogs();
        emit closeRoutesAbove();
    }

    // Pushed when the status changes to connected. After the user went back from the session
    // screen, later changes within the connected session (a new mode) do not push it again.
    if (status_ == SessionStatus::connected && previous != SessionStatus::connected &&
        !sessionOpen_) {
        sessionOpen_ = true;
        emit sessionOpenChanged();
        emit openSessionScreen();
    }
}

bool HostScreenModel::stillAsking(int n) const {
    return shown_ && app_ && controller_ && n == requestCount_ &&
           app_->session()->state().status() == SessionStatus::awaitingConsent;
}

void HostScreenModel::closeDialogs() {
    // Clear first: completing wakes the waiting prompt, which must see the dialog as closed.
    std::unique_ptr<OneShot<int>> consent = std::move(consentReply_);
    std::unique_ptr<OneShot<int>> pin = std::move(pinReply_);
    if (consent || pin) emit dialogsChanged();
    if (consent) consent->settle(kDeny);
    if (pin) pin->settle(0);
}

void HostScreenModel::answerConsent(int choice) {
    std::unique_ptr<OneShot<int>> reply = std::move(consentReply_);
    if (!reply) return;
    emit dialogsChanged();
    reply->settle(choice);
}

void HostScreenModel::answerPinChallenge(bool granted) {
    std::unique_ptr<OneShot<int>> reply = std::move(pinReply_);
    if (!reply) return;
    emit dialogsChanged();
    reply->settle(granted ? 1 : 0);
}

void HostScreenModel::selectMonitor(int index) {
    if (controller_ && index >= 0) controller_->selectMonitor(index);
}

void HostScreenModel::close() {
    if (!shown_) return;
    shown_ = false;
    if (prompting_) {
        prompting_ = false;
        emit promptingChanged();
        IncomingRequestAlert::clear();
    }
    closeDialogs();
    if (lan_) lan_->stop();
    leaveSession();
}

void HostScreenModel::sessionScreenClosed() {
    if (!sessionOpen_) return;
    sessionOpen_ = false;
    emit sessionOpenChanged();
}

QCoro::Task<> HostScreenModel::leaveSession() {
    // Touches nothing of this object after the first suspension: the page may be gone by then.
    QPointer<SessionController> controller = controller_;
    if (!controller) co_return;
    try {
        co_await controller->leave();
    } catch (...) {
        // Best effort: the session is being abandoned either way.
    }
}

QCoro::Task<std::optional<QString>> HostScreenModel::waitForDeviceId() {
    QPointer<HostScreenModel> self(this);
    QElapsedTimer since;
    since.start();
    for (;;) {
        if (!self || !controller_) co_return std::nullopt;
        std::optional<QString> id = controller_->peerDeviceId();
        if (id) co_return id;
        if (since.elapsed() >= timings_.deviceIdWait) co_return std::nullopt;
        co_await QCoro::sleepFor(std::chrono::milliseconds(timings_.deviceIdPoll));
    }
}

QCoro::Task<int> HostScreenModel::askConsent() {
    // The model holds the reply; its end (with the page) answers it with a denial.
    consentReply_ = std::make_unique<OneShot<int>>(kDeny);
    OneShot<int>& reply = *consentReply_;
    emit dialogsChanged();
    emit consentRequested();
    const int choice = co_await reply;
    co_return choice;
}

QCoro::Task<bool> HostScreenModel::askPinChallenge() {
    pinReply_ = std::make_unique<OneShot<int>>(0);
    OneShot<int>& reply = *pinReply_;
    emit dialogsChanged();
    emit pinChallengeRequested();
    const int granted = co_await reply;
    co_return granted == 1;
}

QCoro::Task<bool> HostScreenModel::askDesktop() {
    if (desktopConsent_) {
        const bool given = co_await desktopConsent_();
        co_return given;
    }
    QPointer<SessionController> controller = controller_;
    if (!controller) co_return false;
    const bool given = co_await controller->askDesktopConsent();
    co_return given;
}

QCoro::Task<> HostScreenModel::grant(AccessMode mode, int n) {
    QPointer<HostScreenModel> self(this);
    // Where the desktop asks its user in a dialog of its own before its screen is shared, that
    // answer is part of the host's: a refusal there denies the request exactly as Deny does,
    // before the controller was told anything else.
    bool given = true;
    try {
        given = co_await askDesktop();
    } catch (...) {
        given = true;  // not a refusal: the capture start reports what went wrong
    }
    if (!self || !stillAsking(n)) co_return;
    if (!given) {
        co_await deny();
        co_return;
    }
    QPointer<SessionController> controller = controller_;
    if (!controller) co_return;
    try {
        co_await controller->hostGrantConsent(mode);
    } catch (...) {
        // A failed consent or offer send ends the grant; the connect timer ends the attempt.
    }
}

QCoro::Task<> HostScreenModel::deny() {
    QPointer<SessionController> controller = controller_;
    if (!controller) co_return;
    try {
        co_await controller->hostDenyConsent();
    } catch (...) {
    }
}

QCoro::Task<> HostScreenModel::consentPrompt(int n) {
    QPointer<HostScreenModel> self(this);

    const std::optional<QString> id = co_await waitForDeviceId();
    if (!self || !stillAsking(n)) co_return;

    if (id) {
        // A controller that proves the secret this host gave it comes in with View Only,
        // without a question.
        bool trusted = false;
        try {
            trusted = co_await controller_->verifyTrustedController(*id);
        } catch (...) {
            trusted = false;
        }
        if (!self) co_return;
        if (trusted) {
            if (stillAsking(n)) co_await grant(AccessMode::viewOnly, n);
            co_return;
        }
        if (!controller_) co_return;
        bool renewal = false;
        try {
            renewal = co_await controller_->trustNeedsRenewal(*id);
        } catch (...) {
            renewal = false;
        }
        if (!self) co_return;
        if (renewal) emit notice(renewalText());
    }
    if (!stillAsking(n)) co_return;

    AccessMode mode = AccessMode::viewOnly;
    for (;;) {
        const int choice = co_await askConsent();
        if (!self || !stillAsking(n)) co_return;
        if (choice < 0 || choice > static_cast<int>(AccessMode::fullControl)) {
            co_await deny();
            co_return;
        }
        mode = static_cast<AccessMode>(choice);
        if (mode != AccessMode::fullControl) break;
        const bool enabled = accessibilityCheck_ ? accessibilityCheck_()
                                                 : AccessibilityDisclosure::enabledOnThisPlatform();
        if (enabled) break;
        // Without the permission Full Control cannot work: say so and ask again.
        emit notice(AccessibilityDisclosure::notEnabledText());
    }
    if (!stillAsking(n)) co_return;

    if (mode != AccessMode::fullControl) {
        co_await grant(mode, n);
        co_return;
    }
    const bool granted = co_await askPinChallenge();
    if (!self || !stillAsking(n)) co_return;
    if (granted) {
        co_await grant(AccessMode::fullControl, n);
    } else {
        // Refused or cancelled: the whole request is denied, not granted at a lower level.
        co_await deny();
    }
}

}  // namespace quorvel
