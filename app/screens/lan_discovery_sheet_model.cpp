/*
 * Keeps a live list model of hosts announced on the local network while the sheet is active.
 * setActive() creates a fresh discovery service on each opening and destroys it on closing; the
 * service's found and lost signals add and remove rows keyed by host name. choose() stops
 * browsing, then a coroutine stores the host's MAC address through the app database before
 * hostChosen() carries the session code.
 */
#include "screens/lan_discovery_sheet_model.h"

#include "providers/app_container.h"
#include "services/discovery/lan_discovery_service.h"
#include "services/storage/app_database.h"

namespace quorvel {

LanDiscoverySheetModel::LanDiscoverySheetModel(QObject* parent) : QAbstractListModel(parent) {}

LanDiscoverySheetModel::~LanDiscoverySheetModel() = default;

AppContainer* LanDiscoverySheetModel::app() const {
    return app_;
}

void LanDiscoverySheetModel::setApp(AppContainer* app) {
    if (app_ == app) return;
    app_ = app;
    emit appChanged();
}

void LanDiscoverySheetModel::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    if (active) {
        // Every opening starts from an empty list and a fresh browse.
        beginResetModel();
        hosts_.clear();
        endResetModel();
        emit countChanged();
        // A new service per opening, so no browse state carries over from an earlier one.
        service_ = std::make_unique<LanDiscoveryService>();
        connect(service_.get(), &LanDiscoveryService::hostFound, this,
                &LanDiscoverySheetModel::onFound);
        connect(service_.get(), &LanDiscoveryService::hostLost, this,
                &LanDiscoverySheetModel::onLost);
        connect(service_.get(), &LanDiscoveryService::availabilityChanged, this,
                [this](LanDiscoveryService::Availability a) {
                    setUnavailable(a == LanDiscoveryService::Availability::unavailable);
                });
        service_->discover();
        // The connected lambda only follows later changes; the current availability is read here
        // so a service that is unavailable from the start is shown as such.
        setUnavailable(service_->availability() == LanDiscoveryService::Availability::unavailable);
    } else {
        service_.reset();  // stops the browse
    }
    emit activeChanged();
}

void LanDiscoverySheetModel::setUnavailable(bool unavailable) {
    if (unavailable_ == unavailable) return;
    unavailable_ = unavailable;
    emit unavailableChanged();
}

// Example: rows [A, B] and A announced again gives [B, A], with A holding its newest data.
void LanDiscoverySheetModel::onFound(const DiscoveredHost& host) {
    // A name shows once, with its latest data, at the end.
    onLost(host.name);
    beginInsertRows({}, hosts_.size(), hosts_.size());
    hosts_.append(host);
    endInsertRows();
    emit countChanged();
}

void LanDiscoverySheetModel::onLost(const QString& name) {
    // Only the first match is removed; onFound() keeps names unique, so there is at most one. An
    // unknown name changes nothing.
    for (int i = 0; i < hosts_.size(); ++i) {
        if (hosts_[i].name != name) continue;
        beginRemoveRows({}, i, i);
        hosts_.removeAt(i);
        endRemoveRows();
        emit countChanged();
        return;
    }
}

int LanDiscoverySheetModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(hosts_.size());
}

QVariant LanDiscoverySheetModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= hosts_.size()) return {};
    const DiscoveredHost& host = hosts_[index.row()];
    switch (role) {
        case NameRole:
            return host.name;
        case MacRole:
            return host.mac.value_or(QString());
        case CodeRole:
            return host.sessionCode;
        default:
            return {};
    }
}

QHash<int, QByteArray> LanDiscoverySheetModel::roleNames() const {
    return {{NameRole, "name"}, {MacRole, "mac"}, {CodeRole, "code"}};
}

void LanDiscoverySheetModel::choose(int row) {
    if (row < 0 || row >= hosts_.size()) return;
    // Copied by value, because the list may be reset by a later opening while the coroutine is
    // suspended.
    const DiscoveredHost host = hosts_[row];
    setActive(false);
    rememberThenConnect(host);
}

QCoro::Task<> LanDiscoverySheetModel::rememberThenConnect(DiscoveredHost host) {
    // Both pointers are guarded: the model or the database may be destroyed while rememberHost()
    // is awaited.
    QPointer<LanDiscoverySheetModel> self(this);
    QPointer<AppDatabase> database = app_ ? app_->database() : nullptr;
    if (host.mac && database) {
        try {
            co_await database->rememberHost(*host.mac, host.name);
        } catch (...) {
            // Not remembered: it cannot be woken from the list later, but it is connected to.
        }
    }
    // The code is emitted even when remembering failed or was skipped for lack of a MAC or
    // database.
    if (self) emit self->hostChosen(host.sessionCode);
}

}  // namespace quorvel
