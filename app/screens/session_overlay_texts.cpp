/*
 * Builds the badge text from the summed byte count: for example 150000 bytes give 1200 kbps, shown
 * as "1.2 Mbps", and 50000 bytes give "400 kbps".
 */
#include "screens/session_overlay_texts.h"

#include "services/screen/bandwidth_monitor.h"

namespace quorvel {

QString bandwidthText(const NetworkStats& stats) {
    const double kbps = double(stats.bytesSent + stats.bytesReceived) * 8.0 / 1000.0;
    QString text = kbps >= 1000.0 ? QString::number(kbps / 1000.0, 'f', 1) + QStringLiteral(" Mbps")
                                  : QString::number(kbps, 'f', 0) + QStringLiteral(" kbps");
    if (stats.rttMs) text += QStringLiteral(" · %1ms").arg(*stats.rttMs);
    return text;
}

int minutesSince(const QDateTime& since, const QDateTime& now) {
    if (!since.isValid() || !now.isValid()) return 0;
    const qint64 ms = since.msecsTo(now);
    // The division truncates: 119999 ms count as 1 minute.
    return ms <= 0 ? 0 : int(ms / 60'000);
}

}  // namespace quorvel
