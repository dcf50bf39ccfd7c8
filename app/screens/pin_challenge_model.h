// The host's PIN check for Full Control: makes a PIN, asks the controller for it, compares what
// the controller types, and finishes once with the verdict. The dialog
// (PinChallengeHostDialog.qml) shows the PIN and the error line and closes on `finished`.
//
// Threads: UI thread only.
#pragma once

#include <qqmlintegration.h>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

namespace quorvel {

class SessionController;

class PinChallengeModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("providers/session_controller.h")
    Q_PROPERTY(quorvel::SessionController* controller READ controller WRITE setController NOTIFY
                   controllerChanged)
    Q_PROPERTY(QString pin READ pin NOTIFY changed)
    // False once three wrong PINs were typed: the PIN and the waiting indicator go away.
    Q_PROPERTY(bool pinVisible READ pinVisible NOTIFY changed)
    Q_PROPERTY(int wrongAttempts READ wrongAttempts NOTIFY changed)
    // Empty until an attempt was wrong (translated when read).
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
    Q_PROPERTY(bool running READ running NOTIFY changed)
    // How long the controller has to type the PIN, and how long the refusal stays on screen
    // after the last wrong attempt (ms). Tests shorten them.
    Q_PROPERTY(int timeoutMs READ timeoutMs WRITE setTimeoutMs NOTIFY timingsChanged)
    Q_PROPERTY(int refuseDelayMs READ refuseDelayMs WRITE setRefuseDelayMs NOTIFY timingsChanged)

public:
    static constexpr int kMaxWrongAttempts = 3;

    explicit PinChallengeModel(QObject* parent = nullptr);
    ~PinChallengeModel() override;

    SessionController* controller() const { return controller_; }
    void setController(SessionController* controller);
    QString pin() const { return pin_; }
    bool pinVisible() const { return running_ && wrongAttempts_ < kMaxWrongAttempts; }
    int wrongAttempts() const { return wrongAttempts_; }
    QString errorText() const;
    bool running() const { return running_; }
    int timeoutMs() const { return timeoutMs_; }
    void setTimeoutMs(int ms);
    int refuseDelayMs() const { return refuseDelayMs_; }
    void setRefuseDelayMs(int ms);

    // Makes a new PIN, asks the controller for it and starts listening and the timer. A model
    // that is already running keeps its challenge. Without a controller, or when the request
    // cannot be sent (the signaling connection is gone), it finishes with false at once.
    // After a wrong attempt, while tries remain, it asks the controller again; finishing tells
    // the controller the check is over (an entry dialog still open there closes).
    Q_INVOKABLE void start();
    // The dialog's Cancel, or the dialog closed any other way: finishes with false (nothing
    // when it already finished).
    Q_INVOKABLE void cancel();

    // A secure random PIN from 1000 to 9999.
    static QString makePin();

signals:
    void controllerChanged();
    void changed();
    void timingsChanged();
    // Exactly once per start().
    void finished(bool granted);

private:
    void onAttempt(const QString& attempt);
    void finish(bool granted);

    QPointer<SessionController> controller_;
    QString pin_;
    int wrongAttempts_ = 0;
    bool running_ = false;
    bool takingAttempts_ = false;
    bool asked_ = false;  // the controller was asked in this check
    int timeoutMs_ = 180'000;
    int refuseDelayMs_ = 2'000;
    QTimer timeout_;
    QTimer refuse_;
    QMetaObject::Connection attempts_;
};

}  // namespace quorvel
