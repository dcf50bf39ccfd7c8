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
// The controller is a coordinator: it owns the peer of the current session, the handling of
// signaling messages, consent, contact cards, ending and teardown, and hands the rest
// to parts with their own state and files, each given a SessionContext (the current peer, the
// scopes, role and mode, sending) and answering through signals:
//   session/session_signaling   the signaling client, the queue of its messages and the
//                               server's ICE list
//   session/session_link        connect time-out, link checks and ICE restarts, the other
//                               device away, the resume loop, keeping the display awake
//   session/host_media          host media: screen-share host, bandwidth monitor, adaptive
//                               quality, monitor choice and keyframes
//   session/host_input          the host's remote input: gating, injection, idle fallback,
//                               desktop-state reports
//   session/controller_input    the controller's input transport and keyboard capture
//   session/viewer_pipeline     the controller's viewer: bandwidth monitor, screen-share
//                               viewer, frame compositor, remote cursor tracker
//   session/session_trust       trust proofs and the PIN messages
// Its own files: session_controller.cpp (core), session_controller_join.cpp (the joining side
// and the control-channel handler), session_controller_link.cpp (link states, server errors).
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
#include "providers/session/host_media.h"
#include "providers/session/session_context.h"
#include "providers/session/session_timings.h"
#include "providers/session_notifier.h"
#include "providers/session_scope.h"
#include "services/one_shot.h"
#include "services/webrtc/webrtc_peer.h"

namespace quorvel {

class AppContainer;
class AppDatabase;
class BandwidthMonitor;
class ControllerRemoteInput;
class FrameCompositor;
class HostInputInjection;
class HostRemoteInput;
class NativeLibraryLoader;
class RemoteCursorTracker;
class ScreenShareHost;
class SessionHostMedia;
class SessionLink;
class SessionSignaling;
class SessionTrust;
class SignalingClient;
class ViewerPipeline;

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

class SessionController : public QObject, private SessionContext {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the app container")
    Q_PROPERTY(bool linkInterrupted READ linkInterrupted NOTIFY linkInterruptedChanged)
    Q_PROPERTY(QDateTime peerAwaySince READ peerAwaySinceOrInvalid NOTIFY peerAwaySinceChanged)
    Q_PROPERTY(bool peerAway READ peerAway NOTIFY peerAwaySinceChanged)
    Q_PROPERTY(int remoteDesktopState READ remoteDesktopState NOTIFY remoteDesktopStateChanged)
    Q_PROPERTY(bool keyCaptureLimited READ keyCaptureLimited NOTIFY keyCaptureLimitedChanged)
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
    // The desktop's own question before a request is granted, where the desktop asks its user
    // in a dialog of its own before its screen is shared: false when the user declined there
    // (the host then denies the request). Waits for the user's answer.
    QCoro::Task<bool> askDesktopConsent();
    // The monitor the next (or current) capture uses; kept across sessions.
    int monitorIndex() const;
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
    // The viewer over the session's peer: the compositor of the host's picture, the remote
    // cursor and the link's bandwidth; none until the controller's peer is opened and again
    // after teardown (viewerChanged tells both).
    FrameCompositor* viewerCompositor() const;
    RemoteCursorTracker* viewerCursorTracker() const;
    BandwidthMonitor* viewerBandwidthMonitor() const;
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
    bool linkInterrupted() const;
    const std::optional<QDateTime>& peerAwaySince() const;
    bool peerAway() const { return peerAwaySince().has_value(); }
    int remoteDesktopState() const;
    // Controller in Full Control: some keys stay with this computer (see ControllerRemoteInput).
    bool keyCaptureLimited() const;
    bool hasPeer() const { return peer_ != nullptr; }
    WebRtcPeer* peer() const { return peer_.get(); }
    const std::optional<QString>& peerDeviceId() const { return peerDeviceId_; }
    quint64 generation() const { return generations_.current(); }
    bool signalingUp() const;
    bool linkEstablished() const;
    bool autoRehost() const { return autoRehost_; }
    const std::optional<QString>& resumeToken() const;
    const SessionTimings& timings() const { return options_.timings; }
    // Remote input, for the screens' diagnostics and tests: the "input" channel's transport
    // exists (either side); the controller's keyboard capture runs / takes the keys now; the
    // host's injection state (none before the first mode was applied).
    bool inputTransportReady() const;
    bool inputCaptureRunning() const;
    bool keyCaptureOn() const;
    const HostInputInjection* hostInputInjection() const;

signals:
    void linkInterruptedChanged();
    void peerAwaySinceChanged();
    void remoteDesktopStateChanged();
    void keyCaptureLimitedChanged();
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
    // The viewer's compositor, cursor tracker and monitor were built or released.
    void viewerChanged();
    // Diagnostics for supervision: an ICE-restart offer was sent (host), a resume attempt is
    // being made (delay that preceded it, in ms).
    void iceRestartOffered();
    void resumeAttempted(int delayMs);

private:
    // SessionContext, for the parts.
    const SessionState& sessionState() const override;
    WebRtcPeer* currentPeer() const override { return peer_.get(); }
    const std::optional<QString>& currentPeerDeviceId() const override { return peerDeviceId_; }
    SessionScope sessionScope() const override { return generations_.scope(); }
    SessionScope controllerScope() const override { return generations_.ownerScope(); }
    quint64 currentGeneration() const override { return generations_.current(); }
    const SessionTimings& sessionTimings() const override { return options_.timings; }
    bool hasSignaling() const override;
    QString room() const override;
    void send(const SignalingMessage& message) override;  // throws without a client
    bool trySend(const SignalingMessage& message) override;
    std::optional<JoinParams> joinParams() const override { return joinParams_; }
    SignalingClient* makeSignalingClient() override;
    void replaceSignaling(SignalingClient* client) override;
    void sendControl(const QJsonObject& object) override;
    // Throws StateError once the container has released the database.
    AppDatabase* database() override;
    DeviceIdentity* deviceIdentity() override;
    NativeLibraryLoader& nativeLoader() override;
    std::shared_ptr<NativeLibraryLoader> sharedNativeLoader() override;
    bool idleViewOnlyEnabled() override;

    // Core (session_controller.cpp).
    SessionNotifier* notifier() const;
    QCoro::Task<> connectSignaling(PeerRole role, QString code, std::optional<QString> hostKey,
                                   std::optional<QString> presenceToken);
    void attachSignaling(SignalingClient* client);
    QCoro::Task<> handleMessage(SignalingMessage message);
    void goBackToWaiting();
    QCoro::Task<> sendContactCard();
    QCoro::Task<> saveContactCard(QVariantMap card);
    std::unique_ptr<WebRtcPeer> makePeer();
    void bindPeer(WebRtcPeer* peer);
    // The session's peer made, initialized and bound; the connect timer armed.
    WebRtcPeer* openPeer();
    QCoro::Task<> startMediaAsHost();
    QCoro::Task<> endedByPeer();
    QCoro::Task<> sayBye();
    QCoro::Task<> finishByUser(bool markEnded);
    QCoro::Task<> teardown();
    // What the teardown releases after every state change: it does not use this object, so it
    // may finish after the object is gone.
    static QCoro::Task<> releaseDetached(QPointer<AppDatabase> db, std::optional<qint64> logId,
                                         std::optional<QString> mode, HostMedia media,
                                         std::unique_ptr<WebRtcPeer> peer, SignalingClient* client);
    void setPeerDeviceId(std::optional<QString> value);
    QDateTime peerAwaySinceOrInvalid() const { return peerAwaySince().value_or(QDateTime()); }
    QString peerDeviceIdOrEmpty() const { return peerDeviceId_.value_or(QString()); }

    // Joining side (session_controller_join.cpp).
    QCoro::Task<> onConsentMessage(SignalingMessage message);
    QCoro::Task<> startMediaAsController();
    QCoro::Task<> answerOffer(QString sdp);
    void followHostMode(AccessMode mode);
    QCoro::Task<> handleControl(QString text);

    // Link states, lost connections, server errors (session_controller_link.cpp).
    void onLinkState(WebRtcPeer::ConnectionState state);
    QCoro::Task<> onConnectTimeout(quint64 armedGeneration);
    void onSignalingLost(SignalingClient* client);
    QCoro::Task<> onServerError(SignalingMessage message);
    void onIdleTimeout();

    AppContainer* container_;
    QPointer<SessionNotifier> notifier_;
    // Acquired on first use; once gone (the container is closing) not made again.
    std::optional<QPointer<AppDatabase>> database_;
    SessionControllerOptions options_;

    std::unique_ptr<SessionSignaling> signaling_;  // the client and its message queue
    std::unique_ptr<WebRtcPeer> peer_;
    QList<QMetaObject::Connection> peerConnections_;
    SessionGenerations generations_;
    std::optional<JoinParams> joinParams_;
    std::optional<QString> peerDeviceId_;
    std::optional<qint64> activityLogId_;
    bool autoRehost_ = false;
    bool disposed_ = false;

    // The UI thread's native library for the whole run (the container has no slot for it); the
    // capture worker opens its own. Declared before the parts: the host's injection uses it
    // until it is destroyed.
    std::shared_ptr<NativeLibraryLoader> nativeLoader_;

    // The parts, made in the constructor.
    std::unique_ptr<SessionLink> link_;
    std::unique_ptr<SessionTrust> trust_;
    std::unique_ptr<SessionHostMedia> hostMedia_;
    std::unique_ptr<HostRemoteInput> hostInput_;
    std::unique_ptr<ControllerRemoteInput> controllerInput_;
    std::unique_ptr<ViewerPipeline> viewer_;
};

}  // namespace quorvel
