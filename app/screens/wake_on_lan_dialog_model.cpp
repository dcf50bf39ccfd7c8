/*
 * Backs the wake-on-LAN dialog. open() reads the known hosts from the app database into a name/MAC
 * list model and then asks QML to show the dialog; wake() sends the packet for a typed or picked
 * address and reports the outcome as a notice. A failed read still shows the dialog, with an empty
 * list. Errors from sending are turned into text by failureText, which spells out the three kinds
 * of malformed MAC address.
 */
#include "screens/wake_on_lan_dialog_model.h"

#include <QCoreApplication>

#include "providers/app_container.h"
#include "services/discovery/wake_on_lan_service.h"
#include "services/storage/app_database.h"

namespace quorvel {

WakeOnLanDialogModel::WakeOnLanDialogModel(QObject* parent) : QAbstractListModel(parent) {}

AppContainer* WakeOnLanDialogModel::app() const {
    return app_;
}

void WakeOnLanDialogModel::setApp(AppContainer* app) {
    if (app_ == app) return;
    app_ = app;
    emit appChanged();
}

int WakeOnLanDialogModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(hosts_.size());
}

QVariant WakeOnLanDialogModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= hosts_.size()) return {};
    const KnownHost& host = hosts_[index.row()];
    if (role == NameRole) return host.name;
    if (role == MacRole) return host.macAddress;
    return {};
}

QHash<int, QByteArray> WakeOnLanDialogModel::roleNames() const {
    return {{NameRole, "name"}, {MacRole, "mac"}};
}

void WakeOnLanDialogModel::open() {
    load();
}

QCoro::Task<> WakeOnLanDialogModel::load() {
    QPointer<WakeOnLanDialogModel> self(this);
    // With no app or no database, the list stays empty and the dialog still opens.
    QPointer<AppDatabase> database = app_ ? app_->database() : nullptr;
    QList<KnownHost> hosts;
    if (database) {
        try {
            hosts = co_await database->allKnownHosts();
        } catch (...) {
            // The dialog still offers the typed address.
        }
    }
    // The QPointer copy tells whether the model was destroyed during the read; after this point
    // every access goes through it.
    if (!self) co_return;
    self->beginResetModel();
    self->hosts_ = hosts;
    self->endResetModel();
    // countChanged is emitted on every load, even when the count stays the same.
    emit self->countChanged();
    emit self->showDialog();
}

QString WakeOnLanDialogModel::failureText(const std::exception& error) {
    QString reason;
    if (const auto* mac = dynamic_cast<const MacAddressError*>(&error)) {
        switch (mac->kind()) {
            case MacAddressError::Kind::wrongPartCount:
                reason = QCoreApplication::translate("WakeOnLanDialog", "Invalid MAC address: %1")
                             .arg(mac->text());
                break;
            case MacAddressError::Kind::notHexadecimal:
                reason = QCoreApplication::translate(
                             "WakeOnLanDialog",
                             "Invalid MAC address: %1 (\"%2\" is not a hexadecimal number)")
                             .arg(mac->text(), mac->part());
                break;
            case MacAddressError::Kind::outOfRange:
                reason =
                    QCoreApplication::translate(
                        "WakeOnLanDialog", "Invalid MAC address: %1 (\"%2\" is larger than FF)")
                        .arg(mac->text(), mac->part());
                break;
        }
    } else {
        // Any other error shows its own message text.
        reason = QString::fromUtf8(error.what());
    }
    return QCoreApplication::translate("WakeOnLanDialog", "Could not send: ") + reason;
}

void WakeOnLanDialogModel::wake(const QString& mac) {
    const QString text = mac.trimmed();
    // A blank or whitespace-only address sends nothing and emits no notice.
    if (text.isEmpty()) return;
    try {
        WakeOnLanService().wake(text);
        emit notice(QCoreApplication::translate("WakeOnLanDialog", "Wake packet sent."));
    } catch (const std::exception& error) {
        emit notice(failureText(error));
    }
}

}  // namespace quorvel
