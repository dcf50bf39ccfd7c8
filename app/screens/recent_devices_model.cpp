/*
 * Keeps a list model in step with the database's live list of recent devices and asks a presence
 * poller which device codes are online. start() runs once, needs the app, and creates the poller
 * before connecting the watcher. Each watcher update resets the whole model and hands the new list
 * to the poller; each poller change refreshes only the presence role of all rows. The active flag
 * may be set before start() and is passed on once the poller exists.
 */
#include "screens/recent_devices_model.h"

#include "providers/app_container.h"
#include "screens/display_formats.h"
#include "services/presence_poller.h"
#include "services/storage/app_database.h"

namespace quorvel {

RecentDevicesModel::RecentDevicesModel(QObject* parent) : QAbstractListModel(parent) {}

RecentDevicesModel::~RecentDevicesModel() = default;

void RecentDevicesModel::setApp(AppContainer* app) {
    if (app_ == app) return;
    app_ = app;
    emit appChanged();
}

void RecentDevicesModel::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    if (poller_) poller_->setActive(active);
    emit activeChanged();
}

void RecentDevicesModel::start() {
    // Runs only once. Without an app it does nothing, and a later setApp() does not call it again.
    if (started_ || !app_) return;
    started_ = true;
    poller_ = std::make_unique<PresencePoller>(app_->presenceService());
    connect(poller_.get(), &PresencePoller::onlineChanged, this, &RecentDevicesModel::onPresence);
    watcher_ = app_->database()->watchRecentDevices();
    connect(watcher_.get(), &RecentDevicesWatcher::changed, this, &RecentDevicesModel::onDevices);
    // Before start() setActive() could only store the flag, so the poller takes the current value
    // here.
    poller_->setActive(active_);
}

void RecentDevicesModel::onDevices(const QList<RecentDevice>& devices) {
    const int before = devices_.size();
    beginResetModel();
    devices_ = devices;
    endResetModel();
    // The reset always happens, but count is only announced when the number of rows really
    // differs.
    if (before != devices_.size()) emit countChanged();
    // The poller always exists here: this slot is connected only in start(), after the poller is
    // made.
    poller_->setDevices(devices_);
}

void RecentDevicesModel::onPresence() {
    if (devices_.isEmpty()) return;
    // One change of the online set can touch any device, so the presence role of every row is
    // refreshed.
    emit dataChanged(index(0), index(int(devices_.size()) - 1), {PresenceRole});
}

RecentDevicesModel::Presence RecentDevicesModel::presenceOf(const QString& code) const {
    // Reports Checking while there is no poller or the poller has no online set yet; after that, a
    // code that is missing from the set counts as Offline.
    if (!poller_ || !poller_->online()) return Presence::Checking;
    return poller_->online()->contains(code) ? Presence::Online : Presence::Offline;
}

RecentDevicesModel::PlatformKind RecentDevicesModel::platformKind(
    const std::optional<QString>& platform) {
    // A platform that is absent compares unequal to both strings, so it ends up as Other, like any
    // unknown name.
    if (platform == QLatin1String("windows")) return PlatformKind::Desktop;
    if (platform == QLatin1String("android")) return PlatformKind::Phone;
    return PlatformKind::Other;
}

int RecentDevicesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(devices_.size());
}

QVariant RecentDevicesModel::data(const QModelIndex& index, int role) const {
    // Out-of-range or invalid indexes give an empty variant rather than touching the list.
    if (!index.isValid() || index.row() >= devices_.size()) return {};
    const RecentDevice& d = devices_.at(index.row());
    switch (role) {
        case NumberRole:
            // Numbering starts at 1, so the first card shows 1.
            return index.row() + 1;
        case DeviceIdRole:
            return d.deviceId;
        case NameRole:
            return d.name;
        case CodeRole:
            return d.code;
        case CodeTextRole:
            return DisplayFormats::formatDeviceCode(d.code);
        case PlatformRole:
            return static_cast<int>(platformKind(d.platform));
        case PresenceRole:
            return static_cast<int>(presenceOf(d.code));
        default:
            return {};
    }
}

QHash<int, QByteArray> RecentDevicesModel::roleNames() const {
    // These are the names QML delegates use for the roles above.
    return {{NumberRole, "number"},    {DeviceIdRole, "deviceId"}, {NameRole, "name"},
            {CodeRole, "code"},        {CodeTextRole, "codeText"}, {PlatformRole, "platform"},
            {PresenceRole, "presence"}};
}

QVariantMap RecentDevicesModel::deviceAt(int row) const {
    // A row outside the list gives an empty map.
    if (row < 0 || row >= devices_.size()) return {};
    const RecentDevice& d = devices_.at(row);
    return {{QStringLiteral("deviceId"), d.deviceId},
            {QStringLiteral("name"), d.name},
            {QStringLiteral("code"), d.code}};
}

void RecentDevicesModel::remove(const QString& deviceId) {
    // Without an app nothing is removed and the list stays as it is.
    if (app_) removeDevice(deviceId);
}

QCoro::Task<> RecentDevicesModel::removeDevice(QString deviceId) {
    // The database outlives every screen; a failure leaves the card in place.
    AppDatabase* db = app_->database();
    try {
        co_await db->deleteRecentDevice(std::move(deviceId));
    } catch (const std::exception&) {
    }
}

}  // namespace quorvel
