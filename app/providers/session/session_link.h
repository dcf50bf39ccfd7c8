// Supervision of a session's connections: the connect time-out, an interrupted media link with
// the host's ICE restarts, the other device being away, the resume loop that joins the
// server again after the signaling connection dropped, and keeping the display awake while the
// media link is up.
//
// Threads: the UI thread only. Lives as long as its session controller; the controller tells it
// of link states and connection losses and clears it at every teardown.
#pragma once

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>
#include <optional>

#include "services/webrtc/webrtc_peer.h"

namespace quorvel {

class KeepAwake;
class SessionContext;

class SessionLink : public QObject {
    Q_OBJECT

public:
    explicit SessionLink(SessionContext& context, QObject* parent = nullptr);
    ~SessionLink() override;

    bool established() const { return established_; }
    bool interrupted() const { return interrupted_; }
    const std::optional<QDateTime>& peerAwaySince() const { return peerAwaySince_; }
    bool signalingUp() const { return signalingUp_; }
    const std::optional<QString>& resumeToken() const { return resumeToken_; }

    // The connect time-out runs from the moment the session has a peer.
    void armConnectTimer();
    // Every state the media link reports, before it is acted on.
    void noteState(WebRtcPeer::ConnectionState state) { lastState_ = state; }
    // "connected": supervision ends, the banners go, the display stays awake.
    void onConnected();
    // "failed"/"disconnected": false when the link was never up (nothing to supervise).
    bool beginInterruption();
    // The checks of an interruption start (and the first runs now).
    void superviseInterruption();

    void setSignalingUp(bool up) { signalingUp_ = up; }
    void setResumeToken(std::optional<QString> token) { resumeToken_ = std::move(token); }
    // The server dropped: resumes when the session holds a token; true when the session ends
    // with it (no token and the media link never came up).
    bool onSignalingLost();
    void onResumeRejected();
    void markPeerAway();
    void markPeerBack() { setPeerAwaySince(std::nullopt); }

    // Teardown, in the controller's order: the timers and the interruption, the away mark, the
    // session's flags (a running resume loop stops at its next scope check), the banner.
    void stopSupervision();
    void clearPeerAway() { setPeerAwaySince(std::nullopt); }
    void endSession();
    void clearInterrupted() { setInterrupted(false); }
    void releaseKeepAwake();

signals:
    void interruptedChanged();
    void peerAwaySinceChanged();
    // The media link was not up within the connect time-out of the session armed then.
    void connectTimedOut(quint64 armedGeneration);
    void iceRestartOffered();
    void resumeAttempted(int delayMs);

private:
    void onConnectTimer();
    void checkLink();
    QCoro::Task<> restartIce();
    QCoro::Task<> resumeLoop();
    void setInterrupted(bool value);
    void setPeerAwaySince(std::optional<QDateTime> value);

    SessionContext& context_;
    QTimer connectTimer_;
    quint64 connectTimerGeneration_ = 0;
    QTimer checkTimer_;
    std::optional<QDateTime> interruptedSince_;
    std::optional<WebRtcPeer::ConnectionState> lastState_;
    QDateTime lastIceRestartAt_;
    bool established_ = false;
    bool interrupted_ = false;
    std::optional<QDateTime> peerAwaySince_;
    bool signalingUp_ = false;
    bool resuming_ = false;
    std::optional<QString> resumeToken_;
    std::unique_ptr<KeepAwake> keepAwake_;
};

}  // namespace quorvel
