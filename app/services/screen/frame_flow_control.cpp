/*
 * Counts frame payloads sent but not yet acknowledged and turns each {"ack"} text on the video
 * channel into a credit grant of kWindow minus the payloads still in flight. A one-second timer
 * watches for silence: the stopwatch restarts on the first send after an idle link and on every
 * ack, so it measures time since the last progress. dispose stops the timer and drops the
 * subscription, after which every entry point returns at once.
 */
#include "services/screen/frame_flow_control.h"

#include "services/screen/media_link.h"
#include "services/screen/steady_clock.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorvel {

FrameFlowControl::FrameFlowControl(GrantCredits grantCredits, Stall stall, MediaLink* link,
                                   Clock clock, QObject* parent)
    : QObject(parent),
      grantCredits_(std::move(grantCredits)),
      stall_(std::move(stall)),
      link_(link),
      clock_(clock ? std::move(clock) : Clock(steadyMs)) {
    restartStopwatch();
    subscription_ = connect(link_, &MediaLink::textMessage, this, &FrameFlowControl::onText);
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, &FrameFlowControl::checkStall);
    timer_.start();
}

FrameFlowControl::~FrameFlowControl() {
    dispose();
}

void FrameFlowControl::onSent() {
    if (disposed_) return;
    // Restarting only from idle keeps later sends from pushing the deadline forward, so a silent
    // link still reaches the stall timeout.
    if (inFlight_ == 0) restartStopwatch();
    ++inFlight_;
}

void FrameFlowControl::onText(SessionChannel channel, const QString& text) {
    if (disposed_ || channel != SessionChannel::video) return;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject() || !doc.object().contains(QStringLiteral("ack"))) return;
    // Clamped so an ack arriving after a stall reset leaves zero, not minus one. Example: one in
    // flight, ack, zero left, grant of 2.
    inFlight_ = std::max(0, inFlight_ - 1);
    restartStopwatch();
    if (grantCredits_) grantCredits_(std::max(0, kWindow - inFlight_));
}

void FrameFlowControl::checkStall() {
    if (disposed_ || checking_ || inFlight_ <= 0) return;
    if (clock_() - stopwatchStart_ <= kStallTimeoutMs) return;
    // Guards against a nested check while this one runs.
    checking_ = true;
    try {
        const quint64 queued = link_->bufferedAmount(SessionChannel::video);
        // Example: 70,000 bytes queued means slow, not stalled, so nothing resets and the next
        // tick checks again.
        if (queued <= kSlowLinkBytes && inFlight_ > 0 &&
            clock_() - stopwatchStart_ > kStallTimeoutMs) {
            inFlight_ = 0;
            restartStopwatch();
            if (stall_) stall_();
        }
    } catch (...) {
    }
    checking_ = false;
}

void FrameFlowControl::dispose() {
    if (disposed_) return;
    disposed_ = true;
    timer_.stop();
    disconnect(subscription_);
}

void FrameFlowControl::sendAck(MediaLink* link) {
    try {
        link->sendText(SessionChannel::video, QStringLiteral("{\"ack\":1}"));
    } catch (...) {
    }
}

}  // namespace quorvel
