#include "screens/display_formats.h"

#include <QCoreApplication>

namespace quorvel::DisplayFormats {

QString formatDate(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString durationText(qint64 seconds) {
    if (seconds < 0) seconds = 0;
    const qint64 hours = seconds / 3600;
    const qint64 minutes = (seconds / 60) % 60;
    const qint64 rest = seconds % 60;
    QString text;
    if (hours > 0) text += QString::number(hours) + QStringLiteral("h ");
    text += QString::number(minutes) + QStringLiteral("m ") + QString::number(rest) +
            QStringLiteral("s");
    return text;
}

QString formatDeviceCode(const QString& code) {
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
