// The controller's request to record the session and the host's answer, over the "control"
// channel, plus the controller's announcements of whether it records. Both sides make one
// with the session's peer.
//
// Threads: the UI thread (the peer's).
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>

namespace quorvel {

class WebRtcPeer;

// One outstanding request: settles exactly once, with the answer, false on time-out, or false
// when it is replaced or the service goes away. Internal to the service.
class PendingRecordingAnswer : public QObject {
    Q_OBJECT
public:
    explicit PendingRecordingAnswer(std::chrono::milliseconds timeout);
    void settle(bool allowed);
    bool isSettled() const { return settled_; }

Q_SIGNALS:
    void settledWith(bool allowed);

private:
    bool settled_ = false;
};

class RecordingPermissionService : public QObject {
    Q_OBJECT
public:
    // How long a request waits for the host's answer; silence counts as a refusal.
    static constexpr std::chrono::milliseconds kAnswerTimeout{60'000};

    explicit RecordingPermissionService(WebRtcPeer* peer,
                                        std::chrono::milliseconds answerTimeout = kAnswerTimeout,
                                        QObject* parent = nullptr);
    ~RecordingPermissionService() override;

    // Controller: asks the host. True only when the host allowed it; false when it refused, did
    // not answer in time, the request could not be sent, a newer request replaced this one, or
    // the service was disposed meanwhile. The service may be gone when this completes.
    QCoro::Task<bool> requestPermission();
    // Host: the answer to the controller's request. Send failures are dropped (the link is
    // going down; the controller then times out).
    void respond(bool allow);
    // Controller: whether it records now.
    void announceRecording(bool active);
    // Stops listening; a pending request settles as refused. Safe to call twice.
    void dispose();

Q_SIGNALS:
    // Host: once per request received.
    void incomingRequest();
    // Host: each recording state the controller reports.
    void remoteRecordingState(bool active);

private:
    void onText(const QString& text);
    bool send(const QString& text);
    void settlePending(bool allowed);

    QPointer<WebRtcPeer> peer_;
    std::chrono::milliseconds answerTimeout_;
    QMetaObject::Connection subscription_;
    QPointer<PendingRecordingAnswer> pending_;
    bool disposed_ = false;
};

}  // namespace quorvel
