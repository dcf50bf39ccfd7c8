/*
 * Sends and receives recording messages on the peer's control channel. On the controller,
 * requestPermission creates a PendingRecordingAnswer, sends a request and awaits its single
 * settledWith signal. onText settles that answer with the host's reply, while the time-out, a
 * newer request or dispose settle it as refused. On the host, incoming requests and the
 * controller's state reports become signals.
 */
#include "services/session_features/recording_permission_service.h"

#include "models/session_channel.h"
#include "services/session_features/recording_message.h"
#include "services/webrtc/webrtc_peer.h"

#include <QLoggingCategory>
#include <QTimer>

#include <QCoro/QCoroSignal>

namespace quorvel {

Q_LOGGING_CATEGORY(lcRecordingPermission, "quorvel.recording.permission")

PendingRecordingAnswer::PendingRecordingAnswer(std::chrono::milliseconds timeout) {
    // The timer is parented to the answer, so it goes with it; firing after an earlier settle does
    // nothing.
    QTimer::singleShot(timeout, this, [this] { settle(false); });
}

void PendingRecordingAnswer::settle(bool allowed) {
    // The timer, a reply, a replacing request and dispose can all reach here; only the first
    // counts.
    if (settled_) return;
    settled_ = true;
    Q_EMIT settledWith(allowed);
}

RecordingPermissionService::RecordingPermissionService(WebRtcPeer* peer,
                                                       std::chrono::milliseconds answerTimeout,
                                                       QObject* parent)
    : QObject(parent), peer_(peer), answerTimeout_(answerTimeout) {
    // Without a peer nothing is subscribed, and send and requestPermission answer false at once.
    if (!peer) return;
    subscription_ = connect(peer->messagesOn(SessionChannel::control), &PeerChannel::textMessage,
                            this, &RecordingPermissionService::onText);
}

RecordingPermissionService::~RecordingPermissionService() {
    dispose();
}

QCoro::Task<bool> RecordingPermissionService::requestPermission() {
    if (disposed_ || !peer_) co_return false;
    // An older outstanding request resumes with a refusal before this one takes its place.
    settlePending(false);
    // Not a child of the service: it must outlive the service until the awaiting coroutine has
    // resumed, and it deletes itself after that.
    auto* pending = new PendingRecordingAnswer(answerTimeout_);
    pending_ = pending;
    // A request that cannot be sent is refused now rather than after the full time-out.
    if (!send(writeRecordingMessage(RecordingRequest{}))) settlePending(false);
    bool allowed = false;
    // After a failed send the signal has already fired; awaiting it then would wait for an
    // emission that never comes.
    if (!pending->isSettled()) {
        // The only signal awaited here fires once (settle() guards it).
        allowed = co_await qCoro(pending, &PendingRecordingAnswer::settledWith);
    }
    pending->deleteLater();
    co_return allowed;
}

void RecordingPermissionService::respond(bool allow) {
    send(writeRecordingMessage(RecordingResponse{allow}));
}

void RecordingPermissionService::announceRecording(bool active) {
    send(writeRecordingMessage(RecordingState{active}));
}

void RecordingPermissionService::dispose() {
    if (disposed_) return;
    disposed_ = true;
    // Disconnecting before refusing the pending answer keeps any later reply from reaching onText.
    disconnect(subscription_);
    settlePending(false);
}

bool RecordingPermissionService::send(const QString& text) {
    // peer_ is a QPointer, so a peer destroyed meanwhile also lands here.
    if (disposed_ || !peer_) return false;
    // Exceptions become false: requestPermission refuses at once, while respond and
    // announceRecording ignore it.
    try {
        peer_->sendText(SessionChannel::control, text);
        return true;
    } catch (const std::exception& e) {
        qCWarning(lcRecordingPermission) << "recording message not sent:" << e.what();
        return false;
    }
}

void RecordingPermissionService::settlePending(bool allowed) {
    PendingRecordingAnswer* pending = pending_.data();
    // Cleared before settling, so a reply arriving with no request outstanding finds nothing and
    // is dropped.
    pending_.clear();
    if (pending) pending->settle(allowed);
}

void RecordingPermissionService::onText(const QString& text) {
    if (disposed_) return;
    const std::optional<RecordingMessage> message = readRecordingMessage(text);
    // Texts without a recording message belong to other users of the channel.
    if (!message) return;
    if (std::holds_alternative<RecordingRequest>(*message)) {
        Q_EMIT incomingRequest();
    } else if (const auto* response = std::get_if<RecordingResponse>(&*message)) {
        // Only a pending request takes an answer, and only the first one.
        settlePending(response->allow);
    } else {
        Q_EMIT remoteRecordingState(std::get<RecordingState>(*message).active);
    }
}

}  // namespace quorvel
