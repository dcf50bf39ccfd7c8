/*
 * Smooths round-trip times from the BandwidthMonitor and maps them to one of four quality and
 * frame-interval levels, calling the apply callback only when the level changes. The host
 * constructor wraps a ScreenShareHost in a callback that does nothing once the host is destroyed.
 */
#include "services/screen/adaptive_quality_controller.h"

#include "services/screen/bandwidth_monitor.h"
#include "services/screen/screen_share_host.h"

#include <QPointer>

#include <cmath>

namespace quorvel {

int AdaptiveQualityController::levelFor(double rtt) {
    // A NaN round trip is treated as the worst case, level 3.
    if (std::isnan(rtt)) return 3;
    if (rtt < 150) return 0;
    if (rtt < 400) return 1;
    if (rtt < 900) return 2;
    return 3;
}

AdaptiveQualityController::Level AdaptiveQualityController::levelValues(int level) {
    // Level 0 sets quality 70 with a frame every 33 ms, level 3 quality 30 every 250 ms;
    // out-of-range levels clamp to these ends.
    static constexpr Level kLevels[] = {{70, 33}, {55, 66}, {40, 125}, {30, 250}};
    return kLevels[std::clamp(level, 0, 3)];
}

AdaptiveQualityController::AdaptiveQualityController(BandwidthMonitor* monitor,
                                                     ScreenShareHost* host, QObject* parent)
    : AdaptiveQualityController(
          monitor,
          [host = QPointer<ScreenShareHost>(host)](int quality, int intervalMs) {
              if (!host) return;
              host->setQuality(quality);
              host->setMinFrameInterval(std::chrono::milliseconds(intervalMs));
          },
          parent) {}

AdaptiveQualityController::AdaptiveQualityController(BandwidthMonitor* monitor, Apply apply,
                                                     QObject* parent)
    : QObject(parent), apply_(std::move(apply)) {
    subscription_ =
        connect(monitor, &BandwidthMonitor::stats, this, &AdaptiveQualityController::onStats);
}

AdaptiveQualityController::~AdaptiveQualityController() {
    dispose();
}

void AdaptiveQualityController::onStats(const NetworkStats& stats) {
    // Stats without an RTT leave both the average and the level untouched.
    if (!stats.rttMs) return;
    const double rtt = *stats.rttMs;
    // New samples weigh 0.4: from 100 ms, three 500 ms samples give 260, then 356 (both level 1),
    // then 413.6 (level 2).
    smoothed_ = hasSmoothed_ ? smoothed_ * 0.6 + rtt * 0.4 : rtt;
    hasSmoothed_ = true;
    const int level = levelFor(smoothed_);
    // apply_ runs only when the level changes.
    if (level == level_) return;
    level_ = level;
    const Level values = levelValues(level);
    if (apply_) apply_(values.quality, values.intervalMs);
}

void AdaptiveQualityController::dispose() {
    // Called by the destructor; after it, onStats no longer receives stats.
    disconnect(subscription_);
}

}  // namespace quorvel
