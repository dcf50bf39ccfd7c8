// The settings screen's one action with consequences beyond the page: "Delete all local data".
// Everything else on the page binds to the preference notifiers and the list models directly.
//
// Threads: UI thread only.
#pragma once

#include <qqmlintegration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <memory>

namespace quorvel {

class AppContainer;

class SettingsScreenModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("providers/app_container.h")
    Q_PROPERTY(quorvel::AppContainer* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(bool deleting READ deleting NOTIFY deletingChanged)

public:
    explicit SettingsScreenModel(QObject* parent = nullptr);
    ~SettingsScreenModel() override;

    AppContainer* app() const { return app_; }
    void setApp(AppContainer* app);
    bool deleting() const { return deleting_; }

    // After the user confirmed. Ignored while a deletion runs.
    Q_INVOKABLE void deleteAllLocalData();

signals:
    void appChanged();
    void deletingChanged();
    // The data is gone: the page shows `notice` and replaces itself with a fresh page.
    void localDataDeleted(const QString& notice);
    // The deletion failed; `notice` says so.
    void localDataDeleteFailed(const QString& notice);

private:
    QCoro::Task<> erase();

    QPointer<AppContainer> app_;
    bool deleting_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace quorvel
