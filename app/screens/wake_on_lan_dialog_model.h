// The controller screen's Wake-on-LAN: the saved hosts (newest first) for the dialog, and the
// send with its outcome as a snack-bar text.
//
// Lifetime: one per controller screen; results that arrive after it is gone are dropped.
// Threads: the UI thread.
#pragma once

#include <qqmlintegration.h>
#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>

#include "services/storage/database_types.h"

namespace quorvel {

class AppContainer;

class WakeOnLanDialogModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("providers/app_container.h")
    Q_PROPERTY(quorvel::AppContainer* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(int count READ rowCount NOTIFY countChanged)

public:
    enum Role { NameRole = Qt::UserRole + 1, MacRole };

    explicit WakeOnLanDialogModel(QObject* parent = nullptr);

    AppContainer* app() const;
    void setApp(AppContainer* app);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Reads the saved hosts, then asks for the dialog (showDialog()).
    Q_INVOKABLE void open();
    // The dialog's answer: a MAC text (surrounding spaces are removed; empty sends nothing).
    Q_INVOKABLE void wake(const QString& mac);

    // The snack-bar text for a failed wake: "Could not send: " and the reason.
    static QString failureText(const std::exception& error);

signals:
    void appChanged();
    void countChanged();
    void showDialog();
    // Already translated.
    void notice(const QString& text);

private:
    QCoro::Task<> load();

    QPointer<AppContainer> app_;
    QList<KnownHost> hosts_;
};

}  // namespace quorvel
