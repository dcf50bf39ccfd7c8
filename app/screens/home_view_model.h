// The home screen's one piece of logic: opening a role screen (host or controller) starts from
// a clean session state, and closing it leaves a clean one behind, whatever happened on it.
// The page pushes and watches the role screen; this object resets the state around it.
//
// Threads: UI thread only.
#pragma once

#include <qqmlintegration.h>
#include <QObject>
#include <QPointer>

namespace quorvel {

class AppContainer;

class HomeViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("providers/app_container.h")
    Q_PROPERTY(quorvel::AppContainer* app READ app WRITE setApp NOTIFY appChanged)
    Q_PROPERTY(bool roleOpen READ roleOpen NOTIFY roleOpenChanged)

public:
    explicit HomeViewModel(QObject* parent = nullptr);

    AppContainer* app() const { return app_; }
    void setApp(AppContainer* app);
    bool roleOpen() const { return roleOpen_; }

    // Resets the session state before a role screen is pushed. False (and nothing happens)
    // while a role screen is already open, so a double tap pushes one screen.
    Q_INVOKABLE bool openRole();
    // The role screen has been popped: the session state is reset again.
    Q_INVOKABLE void roleClosed();

signals:
    void appChanged();
    void roleOpenChanged();

private:
    void resetSession();

    QPointer<AppContainer> app_;
    bool roleOpen_ = false;
};

}  // namespace quorvel
