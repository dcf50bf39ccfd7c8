// The monitors the host can share, as the capture engine enumerates them, for the monitor
// picker. Read once per instance (the picker makes one when it is created).
//
// Threads: UI thread. Enumeration touches no capture state, so it may run beside the capture
// worker.
#pragma once

#include <qqmlintegration.h>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <optional>

#include "services/native/screen_capture.h"

namespace quorvel {

class MonitorList : public QObject {
    Q_OBJECT
    QML_ELEMENT

public:
    explicit MonitorList(QObject* parent = nullptr);
    // Looks for the native library in exactly these files (tests).
    MonitorList(QStringList libraryCandidates, QObject* parent = nullptr);

    // [{index, width, height, primary}] in enumeration order; empty when the native library or
    // its enumeration is not available.
    Q_INVOKABLE QVariantList available();
    QList<MonitorInfo> monitors();

private:
    std::optional<QStringList> candidates_;
    std::optional<QList<MonitorInfo>> monitors_;
};

}  // namespace quorvel
