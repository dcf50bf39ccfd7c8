#include "screens/controller_screen_model.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEvent>

#include "models/session_error.h"
#include "providers/app_container.h"
#include "providers/session_controller.h"

namespace quorvel {

namespace {

// Fire-and-forget session calls: their failures already reach the session state, and nothing
// may escape into the event loop.
QCoro::Task<> joinQuietly(QPointer<SessionController> controller, QString code) {
    if (!controller) co_return;
    try {
        co_await controller->joinSession(code);
    } catch (...) {
    }
}

QCoro::Task<> endThenReset(QPointer<SessionController> controller,
                           QPointer<SessionNotifier> notifier) {
    if (controller) {
        try {
            co_await controller->endSession();
        } catch (...) {
        }
    }
    // Back to the form even when ending failed: the screen must not stay busy.
    if (notifier) notifier->reset();
}

QCoro::Task<> leaveQuietly(QPointer<SessionController> controller) {
    if (!controller) co_return;
    try {
        co_await controller->leave();
    } catch (...) {
    }
}

}  // namespace

ControllerScreenModel::ControllerScreenModel(QObject* parent) : QObject(parent) {
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

ControllerScreenModel::~ControllerScreenModel() {
    // Closing the screen leaves whatever session it started.
    if (started_) leaveQuietly(QPointer<SessionController>(controller()));
}

void ControllerScreenModel::setApp(AppContainer* app) {
    if (app_ == app) return;
    app_ = app;
    emit appChanged();
}

void ControllerScreenModel::setInitialCode(const QString& code) {
    if (initialCode_ == code) return;
    initialCode_ = code;
    emit initialCodeChanged();
}

void ControllerScreenModel::setCode(const QString& code) {
    // The field allows no more; anything longer comes from elsewhere and is cut the same way.
    const QString next = code.left(kCodeLength);
    if (code_ == next) return;
    code_ = next;
    emit codeChanged();
}

SessionController* ControllerScreenModel::controller() const {
    return app_ ? app_->sessionController() : nullptr;
}

SessionNotifier* ControllerScreenModel::notifier() const {
    return app_ ? app_->session() : nullptr;
}

bool ControllerScreenModel::busy() const {
    return status_ != SessionStatus::idle && status_ != SessionStatus::ended;
}

QString ControllerScreenModel::statusLabel() const {
    return statusLabelFor(status_);
}

QString ControllerScreenModel::errorText() const {
    return error_ ? errorTextFor(*error_) : QString();
}

QString ControllerScreenModel::statusLabelFor(SessionStatus status) {
    switch (status) {
        case SessionStatus::idle:
            return {};
        case SessionStatus::waitingForPeer:
            return QCoreApplication::translate("ControllerScreen", "Connecting to host…");
        case SessionStatus::awaitingConsent:
            return QCoreApplication::translate("ControllerScreen",
                                               "Waiting for the host to accept…");
        case SessionStatus::connecting:
            return QCoreApplication::translate("ControllerScreen",
                                               "Establishing secure connection…");
        case SessionStatus::connected:
            return QCoreApplication::translate("ControllerScreen", "Connected.");
        case SessionStatus::ended:
            return QCoreApplication::translate("ControllerScreen", "Session ended.");
        case SessionStatus::error:
            return QCoreApplication::translate("ControllerScreen", "Connection error.");
    }
    return {};
}

QString ControllerScreenModel::errorTextFor(const std::optional<QString>& message) {
    if (!message) return QCoreApplication::translate("ControllerScreen", "Connection failed.");
    const std::optional<SessionError> known = sessionErrorFromWire(*message);
    if (!known) return *message;
    switch (*known) {
        case SessionError::connectTimeout:
            return QCoreApplication::translate("ControllerScreen",
                                               "Couldn't connect to the other device. Check the "
                                               "internet on both devices and try again.");
        case SessionError::approvalTimeout:
            return QCoreApplication::translate(
                "ControllerScreen", "The other device didn't answer the request in time.");
        case SessionError::tooManyPinAttempts:
            return QCoreApplication::translate(
                "ControllerScreen", "Too many PIN attempts. Ask the other person to start again.");
        case SessionError::resumeRejected:
            break;  // handled by the session itself; never shown
    }
    return *message;
}

void ControllerScreenModel::start() {
    if (started_ || !app_) return;
    started_ = true;
    SessionNotifier* session = notifier();
    status_ = session->state().status();
    connect(session, &SessionNotifier::stateChanged, this, &ControllerScreenModel::onState);
    connect(controller(), &SessionController::pinRequested, this,
            &ControllerScreenModel::onPinRequested);
    connect(controller(), &SessionController::pinRequestEnded, this,
            &ControllerScreenModel::dropPinDialog);
    emit stateChanged();
    emit textsChanged();
    if (!initialCode_.isEmpty()) {
        setCode(initialCode_);
        // Runs once set-up is over, before any later event, and not at all when the screen is
        // gone by then (the queued call dies with this object).
        QMetaObject::invokeMethod(this, &ControllerScreenModel::connectToDevice,
                                  Qt::QueuedConnection);
    }
}

void ControllerScreenModel::connectToDevice() {
    if (!started_) return;
    if (error_) {
        error_.reset();
        emit textsChanged();
    }
    joinQuietly(QPointer<SessionController>(controller()), code_);
}

void ControllerScreenModel::cancel() {
    if (!started_) return;
    endThenReset(QPointer<SessionController>(controller()), QPointer<SessionNotifier>(notifier()));
}

void ControllerScreenModel::onState(const SessionState& state) {
    const bool wasBusy = busy();
    const SessionStatus previous = status_;
    status_ = state.status();
    if (status_ == SessionStatus::error) error_.emplace(state.errorMessage());
    if (wasBusy != busy()) emit stateChanged();
    emit textsChanged();
    // A PIN is wanted only while the host decides or the session runs; refused, timed out,
    // failed or ended, the request is gone and so is its dialog.
    if (status_ != SessionStatus::awaitingConsent && status_ != SessionStatus::connecting &&
        status_ != SessionStatus::connected)
        dropPinDialog();
    // Pushed when the status changes to connected. After the user went back from the session
    // page, later changes within the connected session (a new mode) do not push it again; the
    // flag keeps a second page off the stack while one is open.
    if (status_ == SessionStatus::connected && previous != SessionStatus::connected &&
        !sessionPageOpen_) {
        sessionPageOpen_ = true;
        emit sessionPageOpenChanged();
        emit openSessionPage();
    }
}

void ControllerScreenModel::sessionPageClosed() {
    if (!sessionPageOpen_) return;
    sessionPageOpen_ = false;
    emit sessionPageOpenChanged();
}

void ControllerScreenModel::onPinRequested() {
    if (pinDialogOpen_) return;
    pinDialogOpen_ = true;
    emit pinDialogOpenChanged();
    emit showPinDialog();
}

void ControllerScreenModel::dropPinDialog() {
    if (!pinDialogOpen_) return;
    pinDialogOpen_ = false;
    emit pinDialogOpenChanged();
    emit closePinDialog();
}

void ControllerScreenModel::pinDialogClosed(bool submitted, const QString& text) {
    if (!pinDialogOpen_) return;
    pinDialogOpen_ = false;
    emit pinDialogOpenChanged();
    if (!submitted || text.isEmpty()) return;
    if (SessionController* c = controller()) {
        try {
            c->submitPinAttempt(text);
        } catch (...) {
            // The session went away while the dialog was open: nothing to answer.
        }
    }
}

bool ControllerScreenModel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange)
        emit textsChanged();
    return QObject::eventFilter(watched, event);
}

}  // namespace quorvel
