/*
 * Reads the "lan_discovery" setting, then asks the owned LanDiscoveryService to advertise the
 * machine's host name, primary MAC and the given code. stop() raises a flag that a start() still
 * awaiting the database sees after its read, so it returns without announcing.
 */
#include "services/discovery/host_lan_announcement.h"

#include <QSysInfo>

#include "services/native/native_library_loader.h"
#include "services/native/network_info.h"
#include "services/storage/app_database.h"

namespace quorvel {

HostLanAnnouncement::HostLanAnnouncement(AppDatabase* database, QObject* parent)
    : QObject(parent), database_(database) {
    connect(&service_, &LanDiscoveryService::advertisingChanged, this,
            &HostLanAnnouncement::announcedChanged);
}

QCoro::Task<> HostLanAnnouncement::start(QString code) {
    QPointer<HostLanAnnouncement> self(this);
    // Copied before the wait so the pointer checked after it is the one used for the read.
    QPointer<AppDatabase> database = database_;
    if (!database) co_return;
    std::optional<QString> allowed;
    try {
        allowed = co_await database->getSetting(QString::fromLatin1(kSettingKey));
    } catch (...) {
        co_return;  // storage gone: no announcement
    }
    // Checked after the wait: a missing setting or any value but exactly "true" means no
    // announcement.
    if (!self || stopped_ || allowed != QStringLiteral("true")) co_return;
    NativeLibraryLoader loader;
    const std::optional<QString> mac = primaryMacAddress(loader);
    service_.advertise(QSysInfo::machineHostName(), mac, code);
}

void HostLanAnnouncement::stop() {
    // Never cleared here, so any later start() on this object also returns without announcing.
    stopped_ = true;
    service_.stopAdvertising();
}

}  // namespace quorvel
