// The logic of the host screen: starts hosting when the screen opens, follows the session state,
// and runs the decision about every incoming request (trust proof, consent dialog, Accessibility
// check, PIN challenge). The QML page only shows what this object says and hands back the
// user's answers; the dialogs are asked for by signals and answered by invokables, which is
// also how tests drive it.
//
// Threads: UI thread only.
//
// Superseded requests: every request gets a number. The prompt for request n checks after each
// wait that the screen is still shown, n is still the latest request and the status is still
// awaiting consent ("still asking for n"); an answer given for an older request does nothing.
#pragma once

#include <qqmlintegration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/session_state.h"
#include "screens/access_mode_choice.h"
#include "services/one_shot.h"

namespace quorvel {

class AppContainer;
class HostLanAnnouncement;
class SessionController;

// Waits of the request handling, in milliseconds. The defaults are the product's values;
// tests shorten them.
struct HostScreenTimings {
    int deviceIdPoll = 100;    // how often the controller's device id is looked for ...
    int deviceIdWait = 1'500;  // ... and for how long; after that the request is asked about
};

class HostScreenModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("providers/app_container.h")
    Q_MOC_INCLUDE("providers/session_controller.h")
    Q_PROPERTY(quorvel::AppContainer* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(quorvel::SessionController* controller READ controller NOTIFY appChanged)
    // Empty until the session state has a code.
    Q_PROPERTY(QString code READ code NOTIFY stateChanged)
    // Which status line the page shows.
    Q_PROPERTY(StatusLine status READ statusLine NOTIFY stateChanged)
    // Only while waiting for a peer may the monitor to share be chosen.
    Q_PROPERTY(bool choosingMonitor READ choosingMonitor NOTIFY stateChanged)
    Q_PROPERTY(bool prompting READ prompting NOTIFY promptingChanged)
    Q_PROPERTY(int requestCount READ requestCount NOTIFY promptingChanged)
    Q_PROPERTY(bool sessionOpen READ sessionOpen NOTIFY sessionOpenChanged)
    Q_PROPERTY(bool consentDialogOpen READ consentDialogOpen NOTIFY dialogsChanged)
    Q_PROPERTY(bool pinDialogOpen READ pinDialogOpen NOTIFY dialogsChanged)

public:
    // The status lines, one for each SessionStatus in its order.
    enum StatusLine {
        Starting,
        WaitingForController,
        ReviewingRequest,
        Connecting,
        Connected,
        Ended,
        Failed
    };
    Q_ENUM(StatusLine)

    // What answerConsent() takes besides the three modes (AccessModeChoice's values).
    static constexpr int kDeny = AccessModeChoice::NoMode;

    explicit HostScreenModel(QObject* parent = nullptr);
    ~HostScreenModel() override;

    AppContainer* app() const { return app_; }
    // Set once, before the component completes.
    void setApp(AppContainer* app);
    SessionController* controller() const { return controller_; }

    // Starts hosting (once). QML calls it when the page is complete; C++ users call it after
    // setApp().
    void classBegin() override {}
    void componentComplete() override;

    // For tests: shorter waits, and a stand-in for the platform's Accessibility check.
    void setTimings(const HostScreenTimings& timings) { timings_ = timings; }
    void setAccessibilityCheck(std::function<bool()> check) {
        accessibilityCheck_ = std::move(check);
    }
    // A stand-in for the desktop's own question (SessionController::askDesktopConsent).
    void setDesktopConsent(std::function<QCoro::Task<bool>()> ask) {
        desktopConsent_ = std::move(ask);
    }

    QString code() const { return code_; }
    SessionStatus status() const { return status_; }
    int statusValue() const { return static_cast<int>(status_); }
    StatusLine statusLine() const;
    bool choosingMonitor() const { return status_ == SessionStatus::waitingForPeer; }
    bool prompting() const { return prompting_; }
    int requestCount() const { return requestCount_; }
    bool sessionOpen() const { return sessionOpen_; }
    bool consentDialogOpen() const { return consentReply_ != nullptr; }
    bool pinDialogOpen() const { return pinReply_ != nullptr; }
    bool shown() const { return shown_; }
    // The announcement on the local network, once hosting has started; null before.
    HostLanAnnouncement* lanAnnouncement() const { return lan_; }

    // The consent dialog closed: kDeny, or the chosen mode's number.
    Q_INVOKABLE void answerConsent(int choice);
    // The PIN challenge dialog closed.
    Q_INVOKABLE void answerPinChallenge(bool granted);
    // The monitor picker's choice.
    Q_INVOKABLE void selectMonitor(int index);
    // "Stop sharing" or the back navigation: the screen stops handling requests and the
    // session controller leaves. The page pops itself.
    Q_INVOKABLE void close();
    // The session screen this screen pushed has been closed.
    Q_INVOKABLE void sessionScreenClosed();

signals:
    void appChanged();
    void stateChanged();
    void promptingChanged();
    void sessionOpenChanged();
    void dialogsChanged();
    // Open the consent dialog afresh (View Only selected) and answer with answerConsent().
    void consentRequested();
    // Open the PIN challenge dialog, start it, and answer with answerPinChallenge().
    void pinChallengeRequested();
    // A message for the snack bar (already translated).
    void notice(const QString& text);
    // The request went away: close every page above this screen that is still open.
    void closeRoutesAbove();
    // Push the session screen; call sessionScreenClosed() when it is gone.
    void openSessionScreen();

private:
    void onState(const SessionState& state);
    bool stillAsking(int n) const;
    void closeDialogs();
    QCoro::Task<> startHosting();
    QCoro::Task<> leaveSession();
    QCoro::Task<> consentPrompt(int n);
    QCoro::Task<std::optional<QString>> waitForDeviceId();
    // Opens the dialog and waits for its answer (kDeny also when the request went away).
    QCoro::Task<int> askConsent();
    QCoro::Task<bool> askPinChallenge();
    // Grants request n, after the desktop's own question: its refusal denies the request.
    QCoro::Task<> grant(AccessMode mode, int n);
    QCoro::Task<bool> askDesktop();
    QCoro::Task<> deny();

    QPointer<AppContainer> app_;
    QPointer<SessionController> controller_;
    HostScreenTimings timings_;
    std::function<bool()> accessibilityCheck_;
    std::function<QCoro::Task<bool>()> desktopConsent_;
    bool completed_ = false;
    bool shown_ = false;

    QString code_;
    SessionStatus status_ = SessionStatus::idle;
    bool prompting_ = false;
    int requestCount_ = 0;
    bool sessionOpen_ = false;
    // The open dialogs' answers, awaited by the request's prompt.
    std::unique_ptr<OneShot<int>> consentReply_;
    std::unique_ptr<OneShot<int>> pinReply_;
    HostLanAnnouncement* lan_ = nullptr;  // child
};

}  // namespace quorvel
