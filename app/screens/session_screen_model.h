// The session screen's logic for both roles: which actions and banners show, the picture (the
// compositor and cursor tracker the session controller's viewer publishes on the controller;
// the screen's own preview compositor on the host), the pointer mapping and keyboard hand-over
// of the controller, and the calls into the session controller. SessionScreen.qml shows it.
//
// Lifetime: one per SessionScreen page. Set up when QML has set `app` (or start() from C++);
// the role is read once then. close() (also run by the destructor) releases everything in a
// fixed order; the session itself stays up.
//
// Threads: the UI thread only.
#pragma once

#include <qqmlintegration.h>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

#include "models/session_state.h"
#include "services/screen/bandwidth_monitor.h"
#include "services/screen/remote_cursor_tracker.h"

namespace quorvel {

class AnnotationFeature;
class AppContainer;
class ChatFilesFeature;
class FrameCompositor;
class ScreenShareHost;
class SessionController;
class SessionInputMapper;
class VoiceRecordingFeature;

class SessionScreenModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("providers/app_container.h")
    Q_MOC_INCLUDE("providers/session_controller.h")
    Q_MOC_INCLUDE("screens/session_input_mapper.h")
    Q_MOC_INCLUDE("services/session_features/annotation_feature.h")
    Q_MOC_INCLUDE("services/session_features/chat_files_feature.h")
    Q_PROPERTY(quorvel::AppContainer* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(quorvel::SessionController* controller READ controller NOTIFY appChanged)
    Q_PROPERTY(bool isHost READ isHost NOTIFY setUp)
    Q_PROPERTY(bool hasPeer READ hasPeer NOTIFY setUp)
    Q_PROPERTY(QString title READ title NOTIFY textsChanged)
    Q_PROPERTY(int mode READ modeIndex NOTIFY stateChanged)
    Q_PROPERTY(bool fullControl READ fullControl NOTIFY stateChanged)
    Q_PROPERTY(bool guide READ guide NOTIFY stateChanged)
    Q_PROPERTY(bool showTypeText READ showTypeText NOTIFY stateChanged)
    Q_PROPERTY(bool showTrust READ showTrust NOTIFY peerDeviceIdChanged)
    Q_PROPERTY(bool connectionBannerVisible READ connectionBannerVisible NOTIFY bannersChanged)
    Q_PROPERTY(QString connectionBannerText READ connectionBannerText NOTIFY bannersChanged)
    Q_PROPERTY(int desktopBanner READ desktopBanner NOTIFY bannersChanged)
    Q_PROPERTY(QString desktopBannerText READ desktopBannerText NOTIFY bannersChanged)
    // Controller in Full Control whose desktop keeps some keys for itself; empty otherwise.
    Q_PROPERTY(QString keyCaptureNote READ keyCaptureNote NOTIFY bannersChanged)
    Q_PROPERTY(QObject* compositor READ compositorObject NOTIFY compositorChanged)
    Q_PROPERTY(QObject* cursorTracker READ cursorTrackerObject NOTIFY compositorChanged)
    Q_PROPERTY(QString bandwidthText READ bandwidthText NOTIFY bandwidthChanged)
    Q_PROPERTY(quorvel::SessionInputMapper* input READ input CONSTANT)
    // Microphone, recording and the host's recording request/banner; null without a peer.
    Q_PROPERTY(QObject* voiceRecording READ voiceRecording NOTIFY setUp)
    Q_PROPERTY(quorvel::AnnotationFeature* annotation READ annotation NOTIFY setUp)
    // Chat, files and clipboard; null without a peer.
    Q_PROPERTY(quorvel::ChatFilesFeature* chatFiles READ chatFiles NOTIFY setUp)
    // The viewer: the window fills the screen without app bar; the picture is fitted into the
    // page or drawn at its actual size with scroll bars.
    Q_PROPERTY(bool fullScreen READ fullScreen WRITE setFullScreen NOTIFY viewChanged)
    Q_PROPERTY(bool actualSize READ actualSize WRITE setActualSize NOTIFY viewChanged)

public:
    enum DesktopBanner { NoDesktopBanner = 0, ProtectedScreen = 1, AdministratorWindow = 2 };
    Q_ENUM(DesktopBanner)

    static constexpr int kBannerRefreshMs = 30'000;
    static constexpr int kHostPreviewGapMs = 100;

    explicit SessionScreenModel(QObject* parent = nullptr);
    ~SessionScreenModel() override;

    AppContainer* app() const { return app_; }
    void setApp(AppContainer* app);
    SessionController* controller() const;
    bool isHost() const { return role_ == PeerRole::host; }
    bool hasPeer() const { return hasPeer_; }
    QString title() const;
    // -1 while no mode is set, else the AccessMode's position.
    int modeIndex() const { return mode_ ? int(*mode_) : -1; }
    bool fullControl() const { return mode_ == AccessMode::fullControl; }
    bool guide() const { return mode_ == AccessMode::guide; }
    bool showTypeText() const { return role_ == PeerRole::controller && fullControl(); }
    bool showTrust() const;
    bool connectionBannerVisible() const;
    QString connectionBannerText() const;
    int desktopBanner() const;
    QString desktopBannerText() const;
    QString keyCaptureNote() const;
    QObject* compositorObject() const;
    FrameCompositor* compositor() const { return compositor_; }
    QObject* cursorTrackerObject() const;
    QString bandwidthText() const { return bandwidthText_; }
    SessionInputMapper* input() const { return input_; }
    QObject* voiceRecording() const;
    AnnotationFeature* annotation() const { return annotation_.get(); }
    ChatFilesFeature* chatFiles() const { return chatFiles_.get(); }
    bool fullScreen() const { return fullScreen_; }
    void setFullScreen(bool on);
    bool actualSize() const { return actualSize_; }
    void setActualSize(bool on);
    // A key the viewer itself handles (F11 toggles full screen, Escape leaves it); true when it
    // was one.
    Q_INVOKABLE bool viewerKey(int key);

    static int desktopBannerFor(int desktopState);
    // The interruption banner's text: the offline wording with whole minutes once the server
    // has reported the other device gone (awaySince), else the reconnecting wording.
    static QString connectionBannerTextFor(const std::optional<QDateTime>& awaySince,
                                           const QDateTime& now);

    void start();
    void classBegin() override {}
    void componentComplete() override { start(); }
    // The tear-down; safe to call twice.
    Q_INVOKABLE void close();

    // Shows this compositor's pictures instead of the session's (tests and screenshots; the
    // caller keeps ownership).
    void showCompositor(FrameCompositor* compositor);

    // Actions.
    Q_INVOKABLE void endSession();
    Q_INVOKABLE void trustDevice();
    // The security code dialog's text for the code known now.
    Q_INVOKABLE QString securityCodeText() const;
    static QString securityCodeTextFor(const std::optional<QString>& code);
    Q_INVOKABLE void switchMonitor(int index);
    // Host mode selector: View Only / Guide directly; Full Control only after the PIN check.
    Q_INVOKABLE void changeMode(int mode);
    // Type-text dialog result.
    Q_INVOKABLE void typeText(const QString& text, bool withEnter);
    // The "remote keyboard" focus node gained or lost the keyboard.
    Q_INVOKABLE void setKeyboardFocus(bool focused);

signals:
    void appChanged();
    void setUp();
    void stateChanged();
    void textsChanged();
    void peerDeviceIdChanged();
    void bannersChanged();
    void compositorChanged();
    void bandwidthChanged();
    void viewChanged();
    // A 4-second message for this screen.
    void snack(const QString& text);
    // The session ended: the page goes back.
    void closeRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onState(const SessionState& state);
    // Controller: shows what the session's viewer publishes now.
    void followViewer();
    void rebuildHostPreview();
    void replaceCompositor(FrameCompositor* next, bool owned);
    void watchBandwidth(BandwidthMonitor* monitor);
    void updateBannerTimer();
    QCoro::Task<> trustTask();

    QPointer<AppContainer> app_;
    QPointer<SessionController> controller_;
    bool started_ = false;
    bool closed_ = false;
    PeerRole role_ = PeerRole::idle;
    bool hasPeer_ = false;
    std::optional<AccessMode> mode_;
    SessionStatus status_ = SessionStatus::idle;
    bool keyboardFocused_ = false;

    QList<QMetaObject::Connection> subscriptions_;
    QMetaObject::Connection hostPreviewSubscription_;
    QMetaObject::Connection bandwidthSubscription_;
    QMetaObject::Connection viewerSubscription_;

    // Controller: the session viewer's (not owned). Host: the preview compositor (owned).
    FrameCompositor* compositor_ = nullptr;
    QPointer<RemoteCursorTracker> tracker_;
    bool compositorOwned_ = false;
    QPointer<BandwidthMonitor> watchedMonitor_;
    QString bandwidthText_;
    std::optional<int> shownRttMs_;
    std::optional<qint64> shownRateBytes_;
    bool fullScreen_ = false;
    bool actualSize_ = false;

    SessionInputMapper* input_;
    std::unique_ptr<AnnotationFeature> annotation_;
    std::unique_ptr<ChatFilesFeature> chatFiles_;
    QTimer bannerTimer_;
    std::unique_ptr<VoiceRecordingFeature> voiceRecording_;
};

}  // namespace quorvel
