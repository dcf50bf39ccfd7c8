/*
 * Each look reads the pointer through the native binding, sends a not yet sent shape on "control",
 * then sends the position text on "fast" unless it repeats the last sent text within a second or
 * the channel is busy. The 16 ms timer drives looks until the pointer has been unchanged for
 * kRestAfterMs. Then, if a watch exists, the timer stops and the watch waits with a 250 ms
 * timeout. onWoke looks again and either keeps waiting or restarts the timer.
 */
#include "services/screen/host_cursor_broadcaster.h"

#include "services/native/cursor_binding.h"
#include "services/screen/media_link.h"

#include <QBuffer>

namespace quorvel {

HostCursorBroadcaster::HostCursorBroadcaster(std::function<QPoint()> origin, MediaLink* link,
                                             NativeLibraryLoader& loader, QObject* parent)
    : QObject(parent),
      origin_(std::move(origin)),
      link_(link),
      binding_(std::make_unique<CursorBinding>(loader)) {
    // Without the cursor export no timer or watch is set up, so polling() stays false.
    if (!binding_->available()) return;
    timer_.setInterval(kPollMs);
    connect(&timer_, &QTimer::timeout, this, &HostCursorBroadcaster::poll);
    // A null watch means no notices; polling then stays at 16 ms for good.
    watch_ = CursorChangeWatch::create(binding_->waitChange());
    if (watch_)
        connect(watch_.get(), &CursorChangeWatch::woke, this, &HostCursorBroadcaster::onWoke);
    sinceChange_.start();
    timer_.start();
}

HostCursorBroadcaster::~HostCursorBroadcaster() {
    dispose();
}

void HostCursorBroadcaster::dispose() {
    disposed_ = true;
    timer_.stop();
    watch_.reset();
}

void HostCursorBroadcaster::poll() {
    if (disposed_) return;
    look();
    // Example: the last change was 520 ms ago and a watch exists, so the broadcaster rests.
    if (watch_ && sinceChange_.elapsed() >= kRestAfterMs) rest();
}

void HostCursorBroadcaster::rest() {
    timer_.stop();
    watch_->watch(kRestLookMs);
}

void HostCursorBroadcaster::onWoke(CursorChangeWatch::Outcome outcome) {
    if (disposed_) return;
    look();
    // The watch is the sender of this call: it goes once the call has returned.
    if (outcome == CursorChangeWatch::Outcome::noNotice) watch_.release()->deleteLater();
    // Still unchanged after a 250 ms timeout: keep waiting without the timer.
    if (outcome == CursorChangeWatch::Outcome::timedOut && sinceChange_.elapsed() >= kRestAfterMs) {
        watch_->watch(kRestLookMs);
        return;
    }
    // Something moves: every 16 ms again until it rests.
    if (outcome == CursorChangeWatch::Outcome::changed) sinceChange_.restart();
    timer_.start();
}

void HostCursorBroadcaster::look() {
    ++reads_;
    const auto state = binding_->state();
    if (!state) return;
    // A shape that failed to send is not recorded, so the next look tries again.
    if (state->visible && !sentShapes_.contains(state->shapeId)) sendShape(state->shapeId);

    const QPoint origin = origin_ ? origin_() : QPoint();
    const QString text = QStringLiteral("{\"c\":[%1,%2,%3,%4]}")
                             .arg(state->x - origin.x())
                             .arg(state->y - origin.y())
                             .arg(state->visible ? 1 : 0)
                             .arg(state->shapeId);
    // Tracks reads, not sends, so a dropped update still counts as movement for resting.
    if (text != lastSeen_) {
        lastSeen_ = text;
        sinceChange_.restart();
    }
    // Example: same text sent 400 ms ago is skipped; at 1000 ms it is sent again.
    if (text == lastText_ && sinceLast_.isValid() && sinceLast_.elapsed() < kRepeatMs) return;
    // Latest wins: a busy unreliable channel drops this update instead of queueing it.
    if (link_->bufferedAmount(SessionChannel::fast) >= kBusyBytes) return;
    try {
        link_->sendText(SessionChannel::fast, text);
    } catch (...) {
        return;  // retried by a later poll
    }
    lastText_ = text;
    sinceLast_.restart();
}

void HostCursorBroadcaster::sendShape(qint64 id) {
    const auto shape = binding_->shape();
    if (!shape) return;  // tried again on the next poll
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!shape->image.save(&buffer, "PNG")) return;
    const QString text = QStringLiteral("{\"cs\":%1,\"hx\":%2,\"hy\":%3,\"png\":\"%4\"}")
                             .arg(id)
                             .arg(shape->hotX)
                             .arg(shape->hotY)
                             .arg(QString::fromLatin1(png.toBase64()));
    try {
        link_->sendText(SessionChannel::control, text);
    } catch (...) {
        return;
    }
    // Recorded only after a successful send.
    sentShapes_.insert(id);
}

}  // namespace quorvel
