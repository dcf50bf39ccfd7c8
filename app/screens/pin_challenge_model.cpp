#include "screens/pin_challenge_model.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include "providers/session_controller.h"

namespace quorvel {

PinChallengeModel::PinChallengeModel(QObject* parent) : QObject(parent) {
    timeout_.setSingleShot(true);
    refuse_.setSingleShot(true);
    connect(&timeout_, &QTimer::timeout, this, [this] { finish(false); });
    connect(&refuse_, &QTimer::timeout, this, [this] { finish(false); });
}

PinChallengeModel::~PinChallengeModel() {
    disconnect(attempts_);
}

void PinChallengeModel::setController(SessionController* controller) {
    if (controller_ == controller) return;
    controller_ = controller;
    emit controllerChanged();
}

void PinChallengeModel::setTimeoutMs(int ms) {
    if (timeoutMs_ == ms) return;
    timeoutMs_ = ms;
    emit timingsChanged();
}

void PinChallengeModel::setRefuseDelayMs(int ms) {
    if (refuseDelayMs_ == ms) return;
    refuseDelayMs_ = ms;
    emit timingsChanged();
}

QString PinChallengeModel::makePin() {
    // QRandomGenerator::system() reads the operating system's secure generator.
    return QString::number(QRandomGenerator::system()->bounded(1000, 10000));
}

QString PinChallengeModel::errorText() const {
    if (wrongAttempts_ <= 0) return {};
    const int left = kMaxWrongAttempts - wrongAttempts_;
    if (left > 0) {
        return QCoreApplication::translate("PinChallengeHostDialog",
                                           "Wrong PIN. %1 more tries, then the request is refused.")
            .arg(left);
    }
    return QCoreApplication::translate("PinChallengeHostDialog",
                                       "Too many wrong PINs — Full Control was not given.");
}

void PinChallengeModel::start() {
    if (running_) return;
    pin_ = makePin();
    wrongAttempts_ = 0;
    running_ = true;
    takingAttempts_ = true;
    emit changed();
    if (!controller_) {
        finish(false);
        return;
    }
    // Listen before asking, so an answer cannot slip past.
    attempts_ = connect(controller_, &SessionController::pinAttempt, this,
                        [this](const QString& attempt) { onAttempt(attempt); });
    try {
        controller_->requestPinFromController();
        asked_ = true;
    } catch (...) {
        // No signaling connection: the controller can never be asked, so the check fails now
        // rather than after the whole waiting time.
        finish(false);
        return;
    }
    timeout_.start(timeoutMs_);
}

void PinChallengeModel::cancel() {
    finish(false);
}

void PinChallengeModel::onAttempt(const QString& attempt) {
    if (!running_ || !takingAttempts_) return;
    if (attempt == pin_) {
        finish(true);
        return;
    }
    ++wrongAttempts_;
    if (wrongAttempts_ >= kMaxWrongAttempts) {
        // The refusal stays readable for a moment; nothing typed meanwhile counts.
        takingAttempts_ = false;
        disconnect(attempts_);
        refuse_.start(refuseDelayMs_);
    } else if (controller_) {
        // The controller's entry dialog closed with the wrong PIN: ask again, so its user gets
        // a dialog for the next try. The waiting time is not restarted.
        try {
            controller_->requestPinFromController();
        } catch (...) {
            // The signaling connection is gone: no further attempt can arrive, and the
            // waiting time ends the check.
        }
    }
    emit changed();
}

void PinChallengeModel::finish(bool granted) {
    if (!running_) return;
    running_ = false;
    takingAttempts_ = false;
    timeout_.stop();
    refuse_.stop();
    disconnect(attempts_);
    // The controller may still show an entry dialog for this check (it was cancelled here or
    // timed out while the user was typing): it closes.
    if (controller_ && asked_) controller_->endPinRequest();
    asked_ = false;
    emit changed();
    emit finished(granted);
}

}  // namespace quorvel
