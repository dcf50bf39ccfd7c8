// The app-wide container: one owner for every long-lived object. Each slot creates its object
// at first read and keeps it for the rest of the run; destruction releases them in reverse
// creation order (so the database, created before everything that uses it, closes last).
#pragma once

#include <qqmlintegration.h>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "providers/session_notifier.h"
#include "providers/settings_notifiers.h"

namespace quorvel {

class AppDatabase;
class DeviceIdentity;
class PresenceService;
class SessionController;
struct SessionControllerOptions;

// Lives on the UI thread.
class AppContainer : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("created by the app root")
    Q_PROPERTY(quorvel::SessionNotifier* session READ session CONSTANT)
    Q_PROPERTY(quorvel::ThemeModeNotifier* themeMode READ themeMode CONSTANT)
    Q_PROPERTY(quorvel::AppLocaleNotifier* appLocale READ appLocale CONSTANT)
    Q_PROPERTY(quorvel::IdleViewOnlyNotifier* idleViewOnly READ idleViewOnly CONSTANT)
    Q_PROPERTY(quorvel::LanDiscoveryNotifier* lanDiscovery READ lanDiscovery CONSTANT)
    Q_PROPERTY(quorvel::SessionController* sessionController READ sessionController CONSTANT)
    Q_MOC_INCLUDE("providers/session_controller.h")

public:
    struct Options {
        QString dataDirectory;    // empty: the per-user application data folder
        QString legacyDirectory;  // empty: the user's documents folder
        // How the session controller reaches the server and makes its peers; none: the app's.
        std::shared_ptr<const SessionControllerOptions> sessionController;
    };

    explicit AppContainer(Options options = {}, QObject* parent = nullptr);
    ~AppContainer() override;

    AppDatabase* database();
    DeviceIdentity* deviceIdentity();
    SessionNotifier* session();
    ThemeModeNotifier* themeMode();
    AppLocaleNotifier* appLocale();
    IdleViewOnlyNotifier* idleViewOnly();
    LanDiscoveryNotifier* lanDiscovery();
    // Reading it does not open the database.
    SessionController* sessionController();
    // Asks the same server the session controller talks to which saved devices are online.
    PresenceService presenceService() const;

    // Names of the slots created so far, in creation order (diagnostics and tests).
    QStringList createdSlots() const;

private:
    template <typename T, typename Make>
    T* slot(T*& cache, const char* name, Make&& make);

    struct Created {
        QString name;
        std::function<void()> cleanUp;  // releases the object
    };

    Options options_;
    std::vector<Created> created_;
    AppDatabase* database_ = nullptr;
    DeviceIdentity* deviceIdentity_ = nullptr;
    SessionNotifier* session_ = nullptr;
    ThemeModeNotifier* themeMode_ = nullptr;
    AppLocaleNotifier* appLocale_ = nullptr;
    IdleViewOnlyNotifier* idleViewOnly_ = nullptr;
    LanDiscoveryNotifier* lanDiscovery_ = nullptr;
    SessionController* sessionController_ = nullptr;
};

}  // namespace quorvel
