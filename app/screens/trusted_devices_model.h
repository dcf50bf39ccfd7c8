// The settings screen's trusted controllers, with revocation: revoking deletes the device's row
// and its trust secret, so its next proof fails and it is asked again like any other device.
//
// Lifetime: one per settings page; read when QML has set its properties (or load() from C++)
// and after each revocation.
// Threads: UI thread only.
#pragma once

#include <qqmlintegration.h>
#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QQmlParserStatus>
#include <memory>

#include "services/storage/database_types.h"

namespace quorvel {

class AppContainer;

class TrustedDevicesModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("providers/app_container.h")
    Q_PROPERTY(quorvel::AppContainer* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { DeviceIdRole = Qt::UserRole + 1, LabelRole, AddedRole };

    explicit TrustedDevicesModel(QObject* parent = nullptr);
    ~TrustedDevicesModel() override;

    AppContainer* app() const { return app_; }
    void setApp(AppContainer* app);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void classBegin() override {}
    void componentComplete() override { load(); }
    // Reads the list again; a failed read shows an empty list.
    void load();
    const QList<TrustedDevice>& devices() const { return devices_; }

    // Removes the trust (row and secret), then reads the list again.
    Q_INVOKABLE void revoke(const QString& deviceId);

signals:
    void appChanged();
    void countChanged();
    // A read or a revocation finished (tests wait on it).
    void refreshed();

private:
    QCoro::Task<> read(std::optional<QString> revoke);
    void setDevices(QList<TrustedDevice> devices);

    QPointer<AppContainer> app_;
    QList<TrustedDevice> devices_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
