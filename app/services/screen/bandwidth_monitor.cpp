/*
 * Measures traffic and round-trip time over a MediaLink: callers add byte counts, a 2 s timer
 * sends a ping carrying the local clock on the control channel, the peer's onText echoes that
 * value back as a pong, and subtracting the echoed stamp from the clock gives the RTT. A 1 s
 * timer's sample() publishes the counters with the latest RTT and zeroes them. After dispose()
 * every entry point returns at once.
 */
#include "services/screen/bandwidth_monitor.h"

#include "models/json_numbers.h"
#include "services/screen/media_link.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <limits>

namespace quorvel {

// Without a clock the monitor uses wall-clock milliseconds since the epoch, the same unit the
// pings carry.
BandwidthMonitor::BandwidthMonitor(MediaLink* link, Clock clock, QObject* parent)
    : QObject(parent),
      link_(link),
      clock_(clock ? std::move(clock) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); })) {
    subscription_ = connect(link_, &MediaLink::textMessage, this, &BandwidthMonitor::onText);
    sampleTimer_.setInterval(1000);
    pingTimer_.setInterval(2000);
    connect(&sampleTimer_, &QTimer::timeout, this, &BandwidthMonitor::sample);
    connect(&pingTimer_, &QTimer::timeout, this, &BandwidthMonitor::ping);
    sampleTimer_.start();
    pingTimer_.start();
}

BandwidthMonitor::BandwidthMonitor(WebRtcPeer* peer, QObject* parent)
    : BandwidthMonitor(new PeerMediaLink(peer), {}, parent) {
    // The delegated constructor has already stored the new link in link_; taking it into
    // ownedLink_ here means the monitor deletes only a link it made itself, never one passed in.
    ownedLink_.reset(link_);
}

BandwidthMonitor::~BandwidthMonitor() {
    dispose();
}

void BandwidthMonitor::ping() {
    if (disposed_) return;
    const qint64 now = clock_();
    // At most one ping is outstanding: e.g. with a ping sent at 1000 and no pong, the tick at 3000
    // sends nothing and the tick at 11000 sends again.
    if (awaitingPong_ && pingSentAt_ && now - *pingSentAt_ < kPongWaitMs) return;
    pingSentAt_ = now;
    awaitingPong_ = true;
    // Send errors are swallowed, but the ping already counts as sent, so sample() keeps raising
    // the RTT until some pong arrives.
    try {
        link_->sendText(SessionChannel::control, QStringLiteral("{\"bwPing\":%1}").arg(now));
    } catch (...) {
    }
}

void BandwidthMonitor::onText(SessionChannel channel, const QString& text) {
    if (disposed_ || channel != SessionChannel::control) return;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) return;
    const QJsonObject obj = doc.object();
    if (obj.contains(QStringLiteral("bwPing"))) {
        // Echo the value unchanged: the sender compares it with its own clock only.
        const QJsonValue v = obj.value(QStringLiteral("bwPing"));
        QString echoed;
        // A number whose truncation equals itself goes back as plain integer text, e.g. 12.0 as
        // 12; 12.5 takes the other branch.
        if (const std::optional<qint64> t =
                v.isDouble() ? truncatedInt64(v.toDouble()) : std::nullopt;
            t && double(*t) == v.toDouble()) {
            echoed = QString::number(*t);
        } else {
            // Any other JSON value goes back as it came: serialise it inside an array and
            // strip the brackets.
            echoed = QString::fromUtf8(
                QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).sliced(1).chopped(1));
        }
        try {
            link_->sendText(SessionChannel::control, QStringLiteral("{\"bwPong\":%1}").arg(echoed));
        } catch (...) {
        }
    } else if (obj.contains(QStringLiteral("bwPong"))) {
        const QJsonValue v = obj.value(QStringLiteral("bwPong"));
        const std::optional<qint64> sentAt =
            v.isDouble() ? truncatedInt64(v.toDouble()) : std::nullopt;
        if (!sentAt) return;
        // Our own pings carry our clock, so only a forged pong lands outside an int.
        rttMs_ = int(std::clamp<qint64>(clock_() - *sentAt, 0, std::numeric_limits<int>::max()));
        awaitingPong_ = false;
    }
}

void BandwidthMonitor::sample() {
    if (disposed_) return;
    if (awaitingPong_ && pingSentAt_) {
        const qint64 elapsed = clock_() - *pingSentAt_;
        // A late pong raises the RTT to the time waited so far, e.g. from 120 to 3000 after a 3 s
        // silence, so a stalled link shows before any pong.
        if (!rttMs_ || elapsed > *rttMs_) rttMs_ = int(elapsed);
    }
    NetworkStats s;
    s.bytesSent = bytesSent_;
    s.bytesReceived = bytesReceived_;
    s.rttMs = rttMs_;
    // Each sample covers only the bytes recorded since the previous one.
    bytesSent_ = 0;
    bytesReceived_ = 0;
    Q_EMIT stats(s);
}

void BandwidthMonitor::dispose() {
    // Safe to call twice; the destructor calls it as well.
    if (disposed_) return;
    disposed_ = true;
    sampleTimer_.stop();
    pingTimer_.stop();
    disconnect(subscription_);
}

}  // namespace quorvel
