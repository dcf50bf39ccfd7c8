// How dates, durations, device codes and access modes are written on the screens. Texts that
// depend on the language are translated when called, so callers re-read them after a language
// change.
//
// Threads: any (pure functions); the QML singleton lives on the UI thread.
#pragma once

#include <qqmlintegration.h>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <optional>

#include "models/session_state.h"

namespace quorvel {

namespace DisplayFormats {

// Local time as 2025-03-01 09:05.
QString formatDate(const QDateTime& time);
// 1h 5m 3s; 0m 42s below an hour. The units are the same in every language.
QString durationText(qint64 seconds);
// Nine characters as three groups of three ("123 456 789"); anything else unchanged.
QString formatDeviceCode(const QString& code);
// "View Only", "Guide", "Full Control" in the current language.
QString accessModeLabel(AccessMode mode);
// The label of a mode's wire name ("viewOnly"), or none for an unknown name.
std::optional<QString> accessModeLabelOfWire(const QString& wireName);
// A byte count for people: 1023 B, 1 KB, 1024 KB, 1.0 MB, 1.00 GB (binary units, rounded half
// away from zero). The units are the same in every language.
QString formatBytes(qint64 count);

}  // namespace DisplayFormats

// The same functions for QML.
class Formats : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    using QObject::QObject;
    Q_INVOKABLE QString deviceCode(const QString& code) const {
        return DisplayFormats::formatDeviceCode(code);
    }
    Q_INVOKABLE QString bytes(qint64 count) const { return DisplayFormats::formatBytes(count); }
};

}  // namespace quorvel
