// Small pure helpers behind the session screen's badge and banner texts.
#pragma once

#include <QDateTime>
#include <QString>

namespace quorvel {

struct NetworkStats;

// The bandwidth badge: both directions of the last second in kbps (Mbps from 1000 kbps on,
// one decimal), then " · <rtt>ms" when a round-trip time is known. Units are not translated.
QString bandwidthText(const NetworkStats& stats);

// Whole minutes from `since` to `now`, never negative.
int minutesSince(const QDateTime& since, const QDateTime& now);

}  // namespace quorvel
