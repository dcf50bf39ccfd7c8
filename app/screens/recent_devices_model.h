// The home screen's saved devices: the live list of recent devices from the database, numbered,
// with each device's presence. Presence is polled only while the list is on the visible screen
// (`active`); the page sets it from its own visibility.
//
// Lifetime: one per list on the home screen; set up when QML has set its properties (or
// start() from C++).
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
class PresencePoller;
class RecentDevicesWatcher;

class RecentDevicesModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("providers/app_container.h")
    Q_PROPERTY(quorvel::AppContainer* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    // Upper case: QML reads enum keys only when they start with a capital.
    enum class Presence { Checking, Online, Offline };
    Q_ENUM(Presence)
    enum class PlatformKind { Desktop, Phone, Other };
    Q_ENUM(PlatformKind)
    enum Role {
        NumberRole = Qt::UserRole + 1,
        DeviceIdRole,
        NameRole,
        CodeRole,
        CodeTextRole,
        PlatformRole,
        PresenceRole,
    };

    explicit RecentDevicesModel(QObject* parent = nullptr);
    ~RecentDevicesModel() override;

    AppContainer* app() const { return app_; }
    void setApp(AppContainer* app);
    bool active() const { return active_; }
    void setActive(bool active);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void classBegin() override {}
    void componentComplete() override { start(); }
    void start();

    const QList<RecentDevice>& devices() const { return devices_; }
    Presence presenceOf(const QString& code) const;
    static PlatformKind platformKind(const std::optional<QString>& platform);
    // Tests reach the poller to shorten its period and count its queries.
    PresencePoller* poller() const { return poller_.get(); }

    // After the user confirmed: removes the device and its activity log. The list updates
    // itself through the database's live list.
    Q_INVOKABLE void remove(const QString& deviceId);
    // The device as the activity screen needs it (its id, name and code).
    Q_INVOKABLE QVariantMap deviceAt(int row) const;

signals:
    void appChanged();
    void activeChanged();
    void countChanged();

private:
    void onDevices(const QList<RecentDevice>& devices);
    void onPresence();
    QCoro::Task<> removeDevice(QString deviceId);

    QPointer<AppContainer> app_;
    std::unique_ptr<RecentDevicesWatcher> watcher_;
    std::unique_ptr<PresencePoller> poller_;
    QList<RecentDevice> devices_;
    bool active_ = false;
    bool started_ = false;
};

}  // namespace quorvel
