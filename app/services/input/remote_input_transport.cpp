#include "services/input/remote_input_transport.h"

#include <algorithm>
#include <exception>

#include "services/webrtc/webrtc_peer.h"

namespace quorvel {

namespace {

bool dropsWaitingMove(RemoteInputEventType type) {
    // A press, release or wheel turn happens at its own position; a move still waiting would
    // land after it and put the pointer somewhere the user has already left. Keys and text do
    // not move the pointer, so the move may still go.
    return type != RemoteInputEventType::keyDown && type != RemoteInputEventType::keyUp &&
           type != RemoteInputEventType::text;
}

}  // namespace

RemoteInputTransport::RemoteInputTransport(WebRtcPeer* peer, QObject* parent)
    : QObject(parent), peer_(peer) {
    flushTimer_.setSingleShot(true);
    flushTimer_.setTimerType(Qt::PreciseTimer);
    flushTimer_.setInterval(kFlushPeriod);
    connect(&flushTimer_, &QTimer::timeout, this, &RemoteInputTransport::flushMoves);
    if (peer) {
        inputSubscription_ =
            connect(peer->messagesOn(SessionChannel::input), &PeerChannel::textMessage, this,
                    &RemoteInputTransport::onText);
        fastSubscription_ = connect(peer->messagesOn(SessionChannel::fast),
                                    &PeerChannel::textMessage, this, &RemoteInputTransport::onText);
    }
}

RemoteInputTransport::~RemoteInputTransport() {
    dispose();
}

void RemoteInputTransport::dispose() {
    disposed_ = true;
    disconnect(inputSubscription_);
    disconnect(fastSubscription_);
    flushTimer_.stop();
    flushing_ = false;
    pendingMove_.reset();
}

bool RemoteInputTransport::fastOpen() const {
    return peer_ && peer_->isOpen();
}

quint64 RemoteInputTransport::fastBufferedAmount() const {
    return peer_ ? peer_->bufferedAmount(SessionChannel::fast) : 0;
}

void RemoteInputTransport::send(const RemoteInputEvent& event) {
    if (disposed_ || !peer_) return;
    if (event.type() == RemoteInputEventType::mouseMove && fastOpen()) {
        pendingMove_ = event;  // only the newest move is worth sending
        if (!flushing_) flushMoves();
        return;
    }
    if (dropsWaitingMove(event.type())) pendingMove_.reset();
    sendNow(event);
}

void RemoteInputTransport::flushMoves() {
    flushing_ = true;
    while (pendingMove_) {
        if (disposed_ || !peer_) break;
        if (fastBufferedAmount() >= kFastIdleBelow) {
            flushTimer_.start();  // flushing_ stays set: later moves only replace the slot
            return;
        }
        const RemoteInputEvent move = *pendingMove_;
        pendingMove_.reset();
        if (!sendNow(move)) break;
    }
    flushing_ = false;
}

bool RemoteInputTransport::sendNow(const RemoteInputEvent& event) {
    if (!peer_) return false;
    const int seq = nextSeq_++;
    try {
        const SessionChannel channel = event.type() == RemoteInputEventType::mouseMove && fastOpen()
                                           ? SessionChannel::fast
                                           : SessionChannel::input;
        peer_->sendText(channel, QString::fromUtf8(event.withSeq(seq).toJsonText()));
        return true;
    } catch (const std::exception&) {
        // A closed or not yet open channel: the event is lost, as for any unreliable input.
        return false;
    }
}

void RemoteInputTransport::onText(const QString& text) {
    if (disposed_) return;
    const std::optional<RemoteInputEvent> event = RemoteInputEvent::fromJsonText(text.toUtf8());
    if (!event) return;  // malformed input from the peer is dropped without an answer
    if (event->seq() > 0) {
        if (event->type() == RemoteInputEventType::mouseMove && event->seq() <= highestReceivedSeq_)
            return;  // overtaken on the unordered channel by a newer event
        highestReceivedSeq_ = std::max(highestReceivedSeq_, event->seq());
    }
    Q_EMIT received(*event);
}

}  // namespace quorvel
