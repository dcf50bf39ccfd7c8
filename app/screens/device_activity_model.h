// The activity screen of one saved device: the sessions held with it, newest first (at most
// 200), each as its role, the access mode at its end, its start and its duration.
//
// Lifetime: one per activity page; read when QML has set its properties (or load() from C++).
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

class DeviceActivityModel : public QAbstractListModel, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("providers/app_container.h")
    Q_PROPERTY(quorvel::AppContainer* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(QString deviceId READ deviceId WRITE setDeviceId NOTIFY deviceIdChanged)
    // True until the first read succeeded (a failed read keeps the spinner).
    Q_PROPERTY(bool loading READ loading NOTIFY loadingChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY loadingChanged)

public:
    enum Role {
        AsHostRole = Qt::UserRole + 1,
        TitleRole,
        SubtitleRole,
    };

    explicit DeviceActivityModel(QObject* parent = nullptr);
    ~DeviceActivityModel() override;

    AppContainer* app() const { return app_; }
    void setApp(AppContainer* app);
    QString deviceId() const { return deviceId_; }
    void setDeviceId(const QString& id);
    bool loading() const { return loading_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void classBegin() override {}
    void componentComplete() override { load(); }
    void load();

    // "As host · Guide", "As controller"; in the current language.
    static QString titleOf(const ActivityLogEntry& entry);
    // "2025-03-01 09:05 · 1h 0m 0s", or "… · in progress" without an end.
    static QString subtitleOf(const ActivityLogEntry& entry);

signals:
    void appChanged();
    void deviceIdChanged();
    void loadingChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QCoro::Task<> read();

    QPointer<AppContainer> app_;
    QString deviceId_;
    QList<ActivityLogEntry> entries_;
    bool loading_ = true;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
