// The host screen's announcement on the local network: when hosting has started, and only if
// the user allowed it ("lan_discovery" is "true", read from the database at that moment), the
// device announces its name, code and primary MAC address until sharing stops. Any failure
// leaves the host reachable by its code alone, silently.
//
// Threads: the UI thread.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include "services/discovery/lan_discovery_service.h"

namespace quorvel {

class AppDatabase;

class HostLanAnnouncement : public QObject {
    Q_OBJECT

public:
    static constexpr auto kSettingKey = "lan_discovery";

    explicit HostLanAnnouncement(AppDatabase* database, QObject* parent = nullptr);

    // Announces the code when the setting allows it and stop() has not been called meanwhile.
    QCoro::Task<> start(QString code);
    // Withdraws the announcement; a start() still reading the setting announces nothing.
    void stop();

    // True while the network carries the announcement.
    bool announced() const { return service_.advertising(); }
    const LanDiscoveryService& service() const { return service_; }

signals:
    void announcedChanged(bool announced);

private:
    QPointer<AppDatabase> database_;
    LanDiscoveryService service_;
    bool stopped_ = false;
};

}  // namespace quorvel
