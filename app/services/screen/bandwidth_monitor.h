#pragma once

// Counts payload bytes per second and measures the round-trip time with {"bwPing":t} /
// {"bwPong":t} on "control"; publishes NetworkStats once a second. Used on both sides.
//
// Threads: the UI thread only.

#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "models/session_channel.h"

namespace quorvel {

class MediaLink;
class WebRtcPeer;

struct NetworkStats {
    qint64 bytesSent = 0;      // payload bytes in the last second
    qint64 bytesReceived = 0;  // payload bytes in the last second
    std::optional<int> rttMs;  // absent until a round-trip time is known
};

class BandwidthMonitor : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kPongWaitMs = 10'000;
    // Milliseconds since the epoch; tests pass a clock they control.
    using Clock = std::function<qint64()>;

    explicit BandwidthMonitor(MediaLink* link, Clock clock = {}, QObject* parent = nullptr);
    // Over a peer (which must outlive the monitor).
    explicit BandwidthMonitor(WebRtcPeer* peer, QObject* parent = nullptr);
    ~BandwidthMonitor() override;

    void recordSent(qint64 bytes) { bytesSent_ += bytes; }
    void recordReceived(qint64 bytes) { bytesReceived_ += bytes; }
    std::optional<int> rttMs() const { return rttMs_; }

    // Driven by the 2 s and 1 s timers; public so tests can step them with their clock.
    void ping();
    void sample();
    void dispose();

Q_SIGNALS:
    void stats(const quorvel::NetworkStats& stats);

private:
    void onText(SessionChannel channel, const QString& text);

    std::unique_ptr<MediaLink> ownedLink_;
    MediaLink* link_;
    Clock clock_;
    qint64 bytesSent_ = 0;
    qint64 bytesReceived_ = 0;
    std::optional<int> rttMs_;
    std::optional<qint64> pingSentAt_;
    bool awaitingPong_ = false;
    bool disposed_ = false;
    QTimer sampleTimer_;
    QTimer pingTimer_;
    QMetaObject::Connection subscription_;
};

}  // namespace quorvel

Q_DECLARE_METATYPE(quorvel::NetworkStats)
