/*
 * Turns byte counts, times, durations, device codes and access modes into screen text; only the
 * access mode labels go through translation, at the moment of each call.
 */
#include "screens/display_formats.h"

#include <cmath>

#include <QCoreApplication>

namespace quorvel::DisplayFormats {

QString formatBytes(qint64 count) {
    constexpr double kKiB = 1024.0, kMiB = 1048576.0, kGiB = 1073741824.0;
    // Fixed-point by hand: a value in hundredths (or tenths) rounded half away from zero, so
    // 1536 bytes are 2 KB whatever the printf rounding of the platform.
    const auto fixed = [](double value, int decimals) {
        // Any decimals value other than 1 or 2 uses scale 1 and prints no fraction.
        const qint64 scale = decimals == 2 ? 100 : decimals == 1 ? 10 : 1;
        // llround rounds half away from zero: 1536 bytes are 1.5 KiB, times 1 gives 2, printed as
        // 2 KB; 1572864 bytes give 15 tenths, printed as 1.5 MB.
        const qint64 n = std::llround(value * double(scale));
        QString text = QString::number(n / scale);
        if (decimals > 0)
            text += QLatin1Char('.') +
                    QString::number(n % scale).rightJustified(decimals, QLatin1Char('0'));
        return text;
    };
    if (count < 1024) return QString::number(count) + QStringLiteral(" B");
    if (count < 1048576) return fixed(double(count) / kKiB, 0) + QStringLiteral(" KB");
    // GB is checked before MB, so the MB branch only sees counts from 1 MiB to just under 1 GiB;
    // rounding can still print 1024 KB or 1024.0 MB at the top of a range.
    if (count >= 1073741824) return fixed(double(count) / kGiB, 2) + QStringLiteral(" GB");
    return fixed(double(count) / kMiB, 1) + QStringLiteral(" MB");
}

QString formatDate(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString durationText(qint64 seconds) {
    if (seconds < 0) seconds = 0;
    const qint64 hours = seconds / 3600;
    // Example: 3723 seconds are 1 hour, 62 minutes mod 60 = 2, and 3 seconds, giving 1h 2m 3s.
    const qint64 minutes = (seconds / 60) % 60;
    const qint64 rest = seconds % 60;
    QString text;
    if (hours > 0) text += QString::number(hours) + QStringLiteral("h ");
    text += QString::number(minutes) + QStringLiteral("m ") + QString::number(rest) +
            QStringLiteral("s");
    return text;
}

QString formatDeviceCode(const QString& code) {
    // Only the length is checked; the characters are not.
    if (code.size() != 9) return code;
    return code.left(3) + QLatin1Char(' ') + code.mid(3, 3) + QLatin1Char(' ') + code.right(3);
}

QString accessModeLabel(AccessMode mode) {
    switch (mode) {
        case AccessMode::viewOnly:
            return QCoreApplication::translate("AccessMode", "View Only");
        case AccessMode::guide:
            return QCoreApplication::translate("AccessMode", "Guide");
        case AccessMode::fullControl:
            return QCoreApplication::translate("AccessMode", "Full Control");
    }
    return {};
}

std::optional<QString> accessModeLabelOfWire(const QString& wireName) {
    for (AccessMode mode : {AccessMode::viewOnly, AccessMode::guide, AccessMode::fullControl}) {
        if (accessModeWire(mode) == wireName) return accessModeLabel(mode);
    }
    return std::nullopt;
}

}  // namespace quorvel::DisplayFormats
