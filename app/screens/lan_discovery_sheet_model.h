// The "Find on this network" sheet's list: the hosts announced on the local network, live,
// while the sheet is open; the chosen host is remembered for Wake-on-LAN (when it announced a
// MAC address) and handed to the controller screen, which connects to its code.
//
// Lifetime: one per controller screen, so a choice still being saved when the sheet closes is
// dropped only with the screen itself. Threads: the UI thread.
#pragma once

#include <qqmlintegration.h>
#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <memory>

#include "services/discovery/discovered_host.h"

namespace quorvel {

class AppContainer;
class LanDiscoveryService;

class LanDiscoverySheetModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("providers/app_container.h")
    Q_PROPERTY(quorvel::AppContainer* app READ app WRITE setApp NOTIFY appChanged)
    // Browsing runs exactly while this is true (the sheet is open).
    Q_PROPERTY(bool active READ active WRITE setActive NOTIFY activeChanged)
    // The local discovery service cannot be reached: the sheet says so instead of searching.
    Q_PROPERTY(bool unavailable READ unavailable NOTIFY unavailableChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, MacRole, CodeRole };

    explicit LanDiscoverySheetModel(QObject* parent = nullptr);
    ~LanDiscoverySheetModel() override;

    AppContainer* app() const;
    void setApp(AppContainer* app);
    bool active() const { return active_; }
    void setActive(bool active);
    bool unavailable() const { return unavailable_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    const QList<DiscoveredHost>& hosts() const { return hosts_; }

    // The user picked a row: browsing stops, the host is remembered when it has a MAC
    // address, then hostChosen() carries its code.
    Q_INVOKABLE void choose(int row);

signals:
    void appChanged();
    void activeChanged();
    void unavailableChanged();
    void countChanged();
    void hostChosen(const QString& code);

private:
    void onFound(const DiscoveredHost& host);
    void onLost(const QString& name);
    void setUnavailable(bool unavailable);
    QCoro::Task<> rememberThenConnect(DiscoveredHost host);

    QPointer<AppContainer> app_;
    bool active_ = false;
    bool unavailable_ = false;
    std::unique_ptr<LanDiscoveryService> service_;
    QList<DiscoveredHost> hosts_;
};

}  // namespace quorvel
