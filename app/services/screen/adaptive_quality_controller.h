#pragma once

// Host side: turns the smoothed round-trip time into one of four quality levels (JPEG quality and
// minimum frame interval) for the screen-share host. Smoothing is the only damping.
//
// Threads: the UI thread only.

#include <QObject>

#include <functional>

namespace quorvel {

class BandwidthMonitor;
class ScreenShareHost;
struct NetworkStats;

class AdaptiveQualityController : public QObject {
    Q_OBJECT
public:
    struct Level {
        int quality;
        int intervalMs;
    };
    // Levels 0..3: below 150 ms, below 400 ms, below 900 ms, 900 ms or more.
    static int levelFor(double smoothedRttMs);
    static Level levelValues(int level);

    // What the controller drives; the host's setQuality / setMinFrameInterval in the app.
    using Apply = std::function<void(int quality, int intervalMs)>;

    AdaptiveQualityController(BandwidthMonitor* monitor, ScreenShareHost* host,
                              QObject* parent = nullptr);
    AdaptiveQualityController(BandwidthMonitor* monitor, Apply apply, QObject* parent = nullptr);
    ~AdaptiveQualityController() override;

    void onStats(const NetworkStats& stats);
    int level() const { return level_; }
    double smoothedRttMs() const { return smoothed_; }
    void dispose();

private:
    Apply apply_;
    bool hasSmoothed_ = false;
    double smoothed_ = 0;
    int level_ = -1;
    QMetaObject::Connection subscription_;
};

}  // namespace quorvel
