// The controller screen's logic: the code entry, the progress of the connection attempt, the
// error text kept for the form, the PIN requests of a Full Control session and when to push
// the session screen. ControllerScreen.qml shows it.
//
// Lifetime: one per ControllerScreen page. Set up when QML has set its properties (or start()
// from C++); closing the page destroys the model, which leaves the session.
//
// Threads: the UI thread only.
#pragma once

#include <qqmlintegration.h>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <optional>

#include "providers/session_notifier.h"

namespace quorvel {

class AppContainer;
class SessionController;

class ControllerScreenModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("providers/app_container.h")
    Q_PROPERTY(quorvel::AppContainer* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString initialCode READ initialCode WRITE setInitialCode NOTIFY initialCodeChanged)
    Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
    Q_PROPERTY(bool canConnect READ canConnect NOTIFY codeChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged)
    Q_PROPERTY(QString statusLabel READ statusLabel NOTIFY textsChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY textsChanged)
    Q_PROPERTY(bool sessionPageOpen READ sessionPageOpen NOTIFY sessionPageOpenChanged)
    Q_PROPERTY(bool pinDialogOpen READ pinDialogOpen NOTIFY pinDialogOpenChanged)

public:
    static constexpr int kCodeLength = 9;

    explicit ControllerScreenModel(QObject* parent = nullptr);
    ~ControllerScreenModel() override;

    AppContainer* app() const { return app_; }
    void setApp(AppContainer* app);
    QString initialCode() const { return initialCode_; }
    void setInitialCode(const QString& code);
    QString code() const { return code_; }
    void setCode(const QString& code);
    bool canConnect() const { return code_.size() == kCodeLength; }
    bool busy() const;
    QString statusLabel() const;
    QString errorText() const;
    bool sessionPageOpen() const { return sessionPageOpen_; }
    bool pinDialogOpen() const { return pinDialogOpen_; }

    // The busy view's label for a status (empty for idle).
    static QString statusLabelFor(SessionStatus status);
    // The display text of a session error message.
    static QString errorTextFor(const std::optional<QString>& message);

    // Subscribes and handles the initial code; QML calls it through componentComplete().
    void start();
    void classBegin() override {}
    void componentComplete() override { start(); }

    // Joins the session of the code field, exactly as typed, and clears the error text.
    Q_INVOKABLE void connectToDevice();
    // Ends the attempt and returns to the form.
    Q_INVOKABLE void cancel();
    // The PIN dialog closed: with the typed text when submitted.
    Q_INVOKABLE void pinDialogClosed(bool submitted, const QString& text);
    // The session page pushed for openSessionPage() was removed from the stack.
    Q_INVOKABLE void sessionPageClosed();

signals:
    void appChanged();
    void initialCodeChanged();
    void codeChanged();
    void stateChanged();
    void textsChanged();
    void sessionPageOpenChanged();
    void pinDialogOpenChanged();
    // Show one PIN entry dialog and report back through pinDialogClosed().
    void showPinDialog();
    // The request the open PIN dialog answers is over (the host's check ended, the request was
    // refused or timed out, the session went away): close it without reporting back.
    void closePinDialog();
    // Push the session screen and report its removal through sessionPageClosed().
    void openSessionPage();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onState(const SessionState& state);
    void onPinRequested();
    void dropPinDialog();
    SessionController* controller() const;
    SessionNotifier* notifier() const;

    QPointer<AppContainer> app_;
    QString initialCode_;
    QString code_;
    bool started_ = false;
    SessionStatus status_ = SessionStatus::idle;
    // Set on the error status and kept (also through Cancel) until the next connect; the
    // inner optional is the session's error message, which may be absent.
    std::optional<std::optional<QString>> error_;
    bool sessionPageOpen_ = false;
    bool pinDialogOpen_ = false;
};

}  // namespace quorvel
