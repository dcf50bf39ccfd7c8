// The one object that runs a session from either side: it owns the signaling client and the
// WebRTC peer of the current session, turns the user's decisions and the server's messages into
// SessionNotifier changes, supervises the media link and resumes a dropped signaling
// connection. One instance per app (the container's sessionController slot), reused for every
// session.
//
// Threads: everything runs on the UI thread.
//
// Generations: every teardown advances `generations_`. Each coroutine and timer takes a
// SessionScope when it starts and awaits through it, so nothing of an older session acts after
// its teardown and nothing resumes into a controller that is gone.
//
// The implementation is split by responsibility:
//   session_controller.cpp             core: connect, signaling queue, consent, link states,
//                                      contact cards, ending and teardown
//   session_controller_join.cpp        the joining side and the control-channel handler
//   session_controller_link.cpp        connect timer, interruption and ICE restarts, resume
//                                      loop, server errors
//   session_controller_trust.cpp       trust proofs and the PIN messages
//   session_controller_media.cpp       host media: screen-share host, bandwidth monitor,
//                                      adaptive quality, monitor choice and keyframes
//   session_controller_input.cpp       remote input: the host's gating, injection, idle
//                                      fallback and desktop-state reports; the controller's
//                                      transport and keyboard capture
#pragma once

#include <qqmlintegration.h>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "models/remote_input_event.h"
#include "models/signaling_message.h"
#include "providers/session_notifier.h"
#include "providers/session_scope.h"
#include "services/one_shot.h"
#include "services/webrtc/webrtc_peer.h"

namespace quorvel {

class AdaptiveQualityController;
class AppContainer;
class AppDatabase;
class BandwidthMonitor;
class DesktopState;
class HostInputInjection;
class KeepAwake;
class NativeLibraryLoader;
class RemoteInputTransport;
class ScreenShareHost;
class SignalingClient;
class WindowsInputCapture;

// Every time constant of the session, in milliseconds. The defaults are the product's values;
// tests shorten them to exercise long waits quickly.
struct SessionTimings {
    int connectTimeout = 45'000;     // media set-up to "connected"
    int linkCheckPeriod = 1'000;     // checks while the link is interrupted
    int iceRestartAfter = 3'000;     // interruption length before the host restarts ICE
    int iceRestartGap = 6'000;       // minimum gap between two restarts ...
    int iceRestartLongGap = 20'000;  // ... once the interruption has lasted longInterruption
    int longInterruption = 60'000;
    int resumeFirstDelay = 1'000;     // resume back-off: doubled after every attempt ...
    int resumeMaxDelay = 15'000;      // ... up to this
    int resumeSettle = 2'000;         // after a successful resume
    int byeWait = 150;                // lets {"bye":1} leave before the channels close
    int trustAnswerTimeout = 5'000;   // a trust proof arriving later counts as none
    int idleViewOnlyAfter = 300'000;  // host: no input for this long drops Full Control/Guide
    int deskReportPeriod = 1'500;     // host: desktop-state reads
};

// How the controller is built. The defaults are the app's: the build-time server, the system's
// TLS authorities, peers on every network adapter except loopback.
struct SessionControllerOptions {
    QUrl signalingUrl;                     // empty: AppConfig::signalingUrl()
    std::optional<QSslConfiguration> ssl;  // none: AppConfig::sslConfiguration()
    SessionTimings timings;
    // Makes the peer of a session from the server's ICE list (none: the built-in entry).
    // Tests restrict their peers to loopback here; empty: WebRtcPeer on all adapters.
    std::function<std::unique_ptr<WebRtcPeer>(std::optional<QList<QVariantMap>>)> makePeer;
};

class SessionController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the app container")
    Q_PROPERTY(bool linkInterrupted READ linkInterrupted NOTIFY linkInterruptedChanged)
    Q_PROPERTY(QDateTime peerAwaySince READ peerAwaySinceOrInvalid NOTIFY peerAwaySinceChanged)
    Q_PROPERTY(bool peerAway READ peerAway NOTIFY peerAwaySinceChanged)
    Q_PROPERTY(int remoteDesktopState READ remoteDesktopState NOTIFY remoteDesktopStateChanged)
    Q_PROPERTY(bool hasPeer READ hasPeer NOTIFY peerChanged)
    Q_PROPERTY(QString peerDeviceId READ peerDeviceIdOrEmpty NOTIFY peerDeviceIdChanged)
    Q_PROPERTY(int monitorIndex READ monitorIndex NOTIFY monitorIndexChanged)

public:
    explicit SessionController(AppContainer* container, SessionControllerOptions options = {},
                               QObject* parent = nullptr);
    ~SessionController() override;

    // ---- both sides
    // Host: starts hosting under this device's permanent code and answers the code.
    QCoro::Task<QString> hostSession();
    // Controller: joins the host's room; the code is used as given.
    QCoro::Task<> joinSession(QString code);
    // The user ends the session: "end" through the server, bye on the control channel.
    QCoro::Task<> endSession();
    // A role screen closes: like endSession() without marking the state ended.
    QCoro::Task<> leave();
    // Releases everything at once; the disposal of the peer and the signaling client finishes
    // on its own afterwards (it does not need this object). Safe to delete the object after.
    void dispose();

    // ---- host
    // Both do nothing unless the host is awaiting consent with a signaling client attached.
    // A failing consent or offer send reaches the caller (the connect timer then ends the try).
    QCoro::Task<> hostGrantConsent(AccessMode mode);
    QCoro::Task<> hostDenyConsent();
    QCoro::Task<> changeMode(AccessMode mode);
    // Trust and PIN.
    QCoro::Task<bool> trustConnectedController();
    QCoro::Task<bool> verifyTrustedController(QString controllerDeviceId);
    QCoro::Task<bool> trustNeedsRenewal(QString controllerDeviceId);
    // Throws StateError without an attached signaling client.
    void requestPinFromController();
    // The PIN check is over: an entry dialog the controller still shows for it closes. Nothing
    // without a signaling client.
    void endPinRequest();

    // ---- host media
    // The monitor the next (or current) capture uses; kept across sessions.
    int monitorIndex() const { return monitorIndex_; }
    // Only stores the monitor (the host screen, before a session).
    Q_INVOKABLE void selectMonitor(int index);
    // Stores the monitor and switches a running capture (and the injector's origin) to it.
    Q_INVOKABLE void switchHostMonitor(int index);
    // Asks a running screen-share host for a keyframe; nothing otherwise.
    Q_INVOKABLE void requestHostKeyframe();
    // The running screen-share host, whose previewFrame signal is the host's own preview
    // stream; none until sharing has started and again after teardown
    // (hostPreviewFramesChanged tells both).
    ScreenShareHost* hostPreviewFrames() const;
    // The host's bandwidth monitor while sharing runs, else none.
    BandwidthMonitor* bandwidthMonitor() const;

    // ---- controller
    // Throws StateError without an attached signaling client.
    void submitPinAttempt(const QString& pin);
    // Remote input. All of them do nothing before the "input" channel's transport exists.
    void sendControllerInputEvent(const RemoteInputEvent& event);
    Q_INVOKABLE void sendGuideCursorPosition(int x, int y);
    Q_INVOKABLE void sendControllerText(const QString& text);
    // Whether the remote view has the keyboard focus; the keyboard is captured only while it
    // has, the mode is Full Control and the link is up.
    Q_INVOKABLE void setControllerKeyboardFocus(bool focused);

    // ---- observable values and inspection
    bool linkInterrupted() const { return linkInterrupted_; }
    const std::optional<QDateTime>& peerAwaySince() const { return peerAwaySince_; }
    bool peerAway() const { return peerAwaySince_.has_value(); }
    int remoteDesktopState() const { return remoteDesktopState_; }
    bool hasPeer() const { return peer_ != nullptr; }
    WebRtcPeer* peer() const { return peer_.get(); }
    const std::optional<QString>& peerDeviceId() const { return peerDeviceId_; }
    quint64 generation() const { return generations_.current(); }
    bool signalingUp() const { return signalingUp_; }
    bool linkEstablished() const { return linkEstablished_; }
    bool autoRehost() const { return autoRehost_; }
    const std::optional<QString>& resumeToken() const { return resumeToken_; }
    const SessionTimings& timings() const { return options_.timings; }
    // Remote input, for the screens' diagnostics and tests: the "input" channel's transport
    // exists (either side); the controller's keyboard capture runs / takes the keys now; the
    // host's injection state (none before the first mode was applied).
    bool inputTransportReady() const;
    bool inputCaptureRunning() const;
    bool keyCaptureOn() const { return keyCaptureOn_; }
    const HostInputInjection* hostInputInjection() const { return injection_.get(); }

signals:
    void linkInterruptedChanged();
    void peerAwaySinceChanged();
    void remoteDesktopStateChanged();
    void peerChanged();
    void peerDeviceIdChanged();
    // Controller: the host asks for the PIN it shows.
    void pinRequested();
    // Controller: the host's PIN check is over; no entry is wanted any more.
    void pinRequestEnded();
    // Host: a PIN text the controller typed.
    void pinAttempt(const QString& pin);
    // Host: the controller's left-button presses (every mode) and, outside Full Control, its
    // pointer moves; positions in pixels of the shared picture.
    void tapIndicator(int x, int y);
    void guideCursorMove(int x, int y);
    void monitorIndexChanged();
    // hostPreviewFrames() changed (sharing started, or ended at teardown).
    void hostPreviewFramesChanged();
    // Diagnostics for supervision: an ICE-restart offer was sent (host), a resume attempt is
    // being made (delay that preceded it, in ms).
    void iceRestartOffered();
    void resumeAttempted(int delayMs);

private:
    struct JoinParams {
        std::optional<QString> hostKey;
        std::optional<QString> presenceToken;
        PeerRole role = PeerRole::idle;
        QString code;
    };
    struct Queued {
        SignalingMessage message;
        quint64 generation = 0;
    };

    // Core (session_controller.cpp).
    SessionNotifier* notifier() const;
    // Throws StateError once the container has released the database.
    AppDatabase* database();
    QCoro::Task<> connectSignaling(PeerRole role, QString code, std::optional<QString> hostKey,
                                   std::optional<QString> presenceToken);
    SignalingClient* makeSignalingClient();
    void attachSignaling(SignalingClient* client);
    void enqueue(const SignalingMessage& message);
    QCoro::Task<> drainQueue();
    QCoro::Task<> handleMessage(SignalingMessage message);
    void send(const SignalingMessage& message);  // throws without a client
    bool trySend(const SignalingMessage& message);
    QString room() const;
    void goBackToWaiting();
    QCoro::Task<> sendContactCard();
    QCoro::Task<> saveContactCard(QVariantMap card);
    std::unique_ptr<WebRtcPeer> makePeer();
    void bindPeer(WebRtcPeer* peer);
    // The session's peer made, initialized and bound; the connect timer armed.
    WebRtcPeer* openPeer();
    QCoro::Task<> startMediaAsHost();
    void sendControl(const QJsonObject& object);
    void onLinkState(WebRtcPeer::ConnectionState state);
    QCoro::Task<> endedByPeer();
    QCoro::Task<> sayBye();
    QCoro::Task<> finishByUser(bool markEnded);
    QCoro::Task<> teardown();
    void setLinkInterrupted(bool value);
    void setPeerAwaySince(std::optional<QDateTime> value);
    void setRemoteDesktopState(int value);
    void setPeerDeviceId(std::optional<QString> value);
    QDateTime peerAwaySinceOrInvalid() const { return peerAwaySince_.value_or(QDateTime()); }
    QString peerDeviceIdOrEmpty() const { return peerDeviceId_.value_or(QString()); }

    // Joining side (session_controller_join.cpp).
    QCoro::Task<> onConsentMessage(SignalingMessage message);
    QCoro::Task<> startMediaAsController();
    QCoro::Task<> answerOffer(QString sdp);
    void followHostMode(AccessMode mode);
    QCoro::Task<> handleControl(QString text);

    // Link supervision, resume, server errors (session_controller_link.cpp).
    void armConnectTimer();
    QCoro::Task<> onConnectTimeout(quint64 armedGeneration);
    void onLinkInterrupted(WebRtcPeer::ConnectionState state);
    void checkLink();
    QCoro::Task<> restartIce();
    void onSignalingLost(SignalingClient* client);
    QCoro::Task<> resumeLoop();
    QCoro::Task<> onServerError(SignalingMessage message);

    // Trust and PIN (session_controller_trust.cpp).
    QCoro::Task<> onPinMessage(SignalingMessage message);
    QCoro::Task<> answerTrustChallenge(QString challenge);
    void cancelTrustCheck();

    // Host media (session_controller_media.cpp). The services of one session, handed over
    // whole to the teardown's release, which outlives this object when it is disposed.
    struct HostMedia {
        std::unique_ptr<AdaptiveQualityController> quality;
        std::unique_ptr<BandwidthMonitor> monitor;
        std::unique_ptr<ScreenShareHost> host;
        // The cursor broadcaster of the host resolves through it until the host stops.
        std::shared_ptr<NativeLibraryLoader> loader;
        HostMedia();
        HostMedia(HostMedia&&) noexcept;
        HostMedia& operator=(HostMedia&&) noexcept;
        ~HostMedia();
    };
    // Disposes them in this order, each awaited: quality, monitor, screen-share host.
    static QCoro::Task<> releaseHostMedia(HostMedia media);
    // What the teardown releases after every state change: it does not use this object, so it
    // may finish after the object is gone.
    static QCoro::Task<> releaseDetached(QPointer<AppDatabase> db, std::optional<qint64> logId,
                                         std::optional<QString> mode, HostMedia media,
                                         std::unique_ptr<WebRtcPeer> peer, SignalingClient* client);
    NativeLibraryLoader& nativeLoader();
    void startHostMediaServices();  // after the host's offer is sent; not awaited
    QCoro::Task<> runHostMediaServices();
    // The session's peer once `channel` is open; nullptr when the peer went first or the
    // session (or this object) changed meanwhile.
    QCoro::Task<WebRtcPeer*> channelOpened(SessionChannel channel);
    QCoro::Task<> switchRunningMonitor(int index);
    // Publishes the preview, adds adaptive quality, gives the injector the monitor's origin.
    void finishHostMediaStart(ScreenShareHost* host);
    // Teardown: takes this session's services out and clears hostPreviewFrames.
    HostMedia detachHostMedia();

    // Remote input (session_controller_input.cpp).
    HostInputInjection& injection();
    void startHostInputService();  // after the host's offer is sent; not awaited
    QCoro::Task<> runHostInputService();
    void onHostInputEvent(const RemoteInputEvent& event);
    void applyModeToRemoteInput(AccessMode mode);  // host: grant and every mode change
    void rearmInactivity();
    void onInactivityTimeout();
    void startDeskReports();
    void readDesk();
    void startControllerInputService();  // after the controller's peer is set up
    QCoro::Task<> runControllerInputService();
    void controllerInputFollowsMode(AccessMode mode);
    void syncInputCapture(std::optional<AccessMode> mode);
    void reapplyKeyCapture();
    void onLinkConnectedServices();    // key capture, desktop-state reports, keyframe
    void onLinkInterruptedServices();  // keyboard capture off at once
    void releaseHeldInput();           // host, at teardown
    // Teardown: both transports and the capture released, the injector to View Only.
    void releaseInputServices();

    AppContainer* container_;
    QPointer<SessionNotifier> notifier_;
    QPointer<AppDatabase> database_;
    bool databaseAcquired_ = false;
    SessionControllerOptions options_;
    std::unique_ptr<KeepAwake> keepAwake_;

    SignalingClient* signaling_ = nullptr;  // owned; released through disposeClientLater()
    QList<QMetaObject::Connection> signalingConnections_;
    std::unique_ptr<WebRtcPeer> peer_;
    QList<QMetaObject::Connection> peerConnections_;
    std::deque<Queued> signalQueue_;
    bool draining_ = false;
    SessionGenerations generations_;
    std::optional<JoinParams> joinParams_;
    std::optional<QString> resumeToken_;
    bool signalingUp_ = false;
    bool resuming_ = false;
    std::optional<QList<QVariantMap>> iceServers_;
    std::optional<QString> peerDeviceId_;
    std::optional<qint64> activityLogId_;
    bool autoRehost_ = false;

    bool linkEstablished_ = false;
    std::optional<WebRtcPeer::ConnectionState> lastLinkState_;
    std::optional<QDateTime> interruptedSince_;
    QDateTime lastIceRestartAt_;
    QTimer connectTimer_;
    quint64 connectTimerGeneration_ = 0;
    QTimer linkCheckTimer_;

    bool linkInterrupted_ = false;
    std::optional<QDateTime> peerAwaySince_;
    int remoteDesktopState_ = 0;
    bool disposed_ = false;

    int monitorIndex_ = 0;

    // Host media. The loader is the UI thread's one for the whole run (the container has no
    // slot for it); the capture worker opens its own.
    std::shared_ptr<NativeLibraryLoader> nativeLoader_;
    HostMedia hostMedia_;
    QPointer<ScreenShareHost> hostPreview_;  // what hostPreviewFrames() answers
    bool hostMediaStarting_ = false;         // the first start of hostMedia_.host runs

    // Remote input, host side. The injection (and its injector) lives for the whole run.
    std::unique_ptr<HostInputInjection> injection_;
    std::unique_ptr<RemoteInputTransport> hostInputTransport_;
    QTimer inactivityTimer_;
    QTimer deskTimer_;
    int lastDesk_ = -1;
    std::unique_ptr<DesktopState> desktopState_;

    // Remote input, controller side.
    std::unique_ptr<RemoteInputTransport> controllerInputTransport_;
    std::unique_ptr<WindowsInputCapture> inputCapture_;
    QMetaObject::Connection captureForwarding_;
    bool keyboardFocused_ = false;
    bool keyCaptureOn_ = false;

    std::optional<QString> pendingChallenge_;
    std::unique_ptr<OneShot<QString>> pendingAnswer_;
};

}  // namespace quorvel
