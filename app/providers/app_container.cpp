#include "providers/app_container.h"

#include <QQmlEngine>

#include "providers/session_controller.h"
#include "services/app_config.h"
#include "services/device_identity.h"
#include "services/presence_service.h"
#include "services/storage/app_database.h"

namespace quorvel {

AppContainer::AppContainer(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

AppContainer::~AppContainer() {
    // Reverse creation order: users of a slot go before the slot they depend on.
    while (!created_.empty()) {
        auto last = std::move(created_.back());
        created_.pop_back();
        last.cleanUp();
    }
}

template <typename T, typename Make>
T* AppContainer::slot(T*& cache, const char* name, Make&& make) {
    if (cache) return cache;
    // make() may read other slots, which then land earlier in the creation order.
    std::unique_ptr<T> object = make();
    T* raw = object.release();
    // QML reads these through properties; the container, not the JS heap, owns them.
    QQmlEngine::setObjectOwnership(raw, QQmlEngine::CppOwnership);
    cache = raw;
    created_.push_back({QLatin1String(name), [raw, &cache] {
                            cache = nullptr;
                            delete raw;
                        }});
    return raw;
}

AppDatabase* AppContainer::database() {
    // Deleting the database closes the connection after its queued statements.
    return slot(database_, "appDatabase", [this] {
        return std::make_unique<AppDatabase>(options_.dataDirectory, options_.legacyDirectory);
    });
}

DeviceIdentity* AppContainer::deviceIdentity() {
    return slot(deviceIdentity_, "deviceIdentity",
                [this] { return std::make_unique<DeviceIdentity>(database()); });
}

SessionNotifier* AppContainer::session() {
    return slot(session_, "session", [] { return std::make_unique<SessionNotifier>(); });
}

ThemeModeNotifier* AppContainer::themeMode() {
    return slot(themeMode_, "themeMode",
                [this] { return std::make_unique<ThemeModeNotifier>(database()); });
}

AppLocaleNotifier* AppContainer::appLocale() {
    return slot(appLocale_, "appLocale",
                [this] { return std::make_unique<AppLocaleNotifier>(database()); });
}

IdleViewOnlyNotifier* AppContainer::idleViewOnly() {
    return slot(idleViewOnly_, "idleViewOnly",
                [this] { return std::make_unique<IdleViewOnlyNotifier>(database()); });
}

LanDiscoveryNotifier* AppContainer::lanDiscovery() {
    return slot(lanDiscovery_, "lanDiscovery",
                [this] { return std::make_unique<LanDiscoveryNotifier>(database()); });
}

SessionController* AppContainer::sessionController() {
    if (sessionController_) return sessionController_;
    SessionControllerOptions options;
    if (options_.sessionController) options = *options_.sessionController;
    // The controller reads the session notifier while it is made, so that slot comes first.
    auto* raw = slot(sessionController_, "sessionController", [this, &options] {
        return std::make_unique<SessionController>(this, std::move(options));
    });
    // Its session is ended before it is deleted; the releases that finish later need nothing
    // of the container.
    created_.back().cleanUp = [this, raw] {
        sessionController_ = nullptr;
        raw->dispose();
        delete raw;
    };
    return raw;
}

PresenceService AppContainer::presenceService() const {
    const SessionControllerOptions* session = options_.sessionController.get();
    if (!session || session->signalingUrl.isEmpty()) return PresenceService();
    return PresenceService(AppConfig::presenceUrlFor(session->signalingUrl), session->ssl);
}

QStringList AppContainer::createdSlots() const {
    QStringList names;
    for (const auto& c : created_) names << c.name;
    return names;
}

}  // namespace quorvel
