/*
 * Lists the trusted devices stored in the app database as a QML list model and carries out
 * revocations. Both load and revoke go through the read coroutine, which optionally revokes one
 * device, then reads the whole list and replaces the model in a single reset. The shared alive_
 * flag, cleared in the destructor, keeps a coroutine that finishes after the page is gone from
 * touching the model.
 */
#include "screens/trusted_devices_model.h"

#include "providers/app_container.h"
#include "screens/display_formats.h"
#include "services/storage/app_database.h"

namespace quorvel {

TrustedDevicesModel::TrustedDevicesModel(QObject* parent) : QAbstractListModel(parent) {}

TrustedDevicesModel::~TrustedDevicesModel() {
    *alive_ = false;
}

void TrustedDevicesModel::setApp(AppContainer* app) {
    if (app_ == app) return;
    app_ = app;
    emit appChanged();
}

void TrustedDevicesModel::load() {
    if (app_) read(std::nullopt);
}

void TrustedDevicesModel::revoke(const QString& deviceId) {
    if (app_ && !deviceId.isEmpty()) read(deviceId);
}

QCoro::Task<> TrustedDevicesModel::read(std::optional<QString> revoke) {
    // This copy of the shared flag outlives the model, so it can still be checked after the
    // awaits.
    const std::shared_ptr<bool> alive = alive_;
    AppDatabase* db = app_->database();
    QList<TrustedDevice> devices;
    if (revoke) {
        // A failed revocation leaves the row, and the list read below shows it still there.
        try {
            co_await db->revokeTrust(*revoke);
        } catch (const std::exception&) {
        }
    }
    try {
        QList<TrustedDevice> rows = co_await db->allTrustedDevices();
        devices = std::move(rows);
    } catch (const std::exception&) {
        // A failed read shows the empty text; nothing else is reported.
        devices.clear();
    }
    if (!*alive) co_return;
    setDevices(std::move(devices));
    emit refreshed();
}

void TrustedDevicesModel::setDevices(QList<TrustedDevice> devices) {
    // The count is compared before the move, since devices_ afterwards holds the new list; a
    // failed revocation keeps the same count and emits no countChanged.
    const bool countChanges = devices.size() != devices_.size();
    beginResetModel();
    devices_ = std::move(devices);
    endResetModel();
    if (countChanges) emit countChanged();
}

int TrustedDevicesModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(devices_.size());
}

QVariant TrustedDevicesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= devices_.size()) return {};
    const TrustedDevice& d = devices_.at(index.row());
    switch (role) {
        case DeviceIdRole:
            return d.deviceId;
        case LabelRole:
            return d.label;
        case AddedRole:
            // The date is formatted here, so QML gets display text rather than a timestamp.
            return DisplayFormats::formatDate(d.addedAt);
        default:
            return {};
    }
}

QHash<int, QByteArray> TrustedDevicesModel::roleNames() const {
    return {{DeviceIdRole, "deviceId"}, {LabelRole, "label"}, {AddedRole, "addedDate"}};
}

}  // namespace quorvel
