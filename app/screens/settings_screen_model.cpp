/*
 * Runs the "Delete all local data" action. deleteAllLocalData marks the model busy and starts the
 * erase coroutine, which waits for the database wipe, clears the busy flag and emits success or
 * failure. The shared alive_ flag, cleared in the destructor, lets the coroutine skip touching a
 * destroyed model.
 */
#include "screens/settings_screen_model.h"

#include "providers/app_container.h"
#include "services/storage/local_data.h"

namespace quorvel {

SettingsScreenModel::SettingsScreenModel(QObject* parent) : QObject(parent) {}

SettingsScreenModel::~SettingsScreenModel() {
    *alive_ = false;
}

void SettingsScreenModel::setApp(AppContainer* app) {
    if (app_ == app) return;
    app_ = app;
    emit appChanged();
}

void SettingsScreenModel::deleteAllLocalData() {
    if (!app_ || deleting_) return;
    deleting_ = true;
    emit deletingChanged();
    erase();
}

QCoro::Task<> SettingsScreenModel::erase() {
    // The coroutine holds its own copy of the shared flag, because `this` may be gone when the
    // await returns.
    const std::shared_ptr<bool> alive = alive_;
    AppDatabase* db = app_->database();
    bool ok = true;
    try {
        co_await LocalData::eraseAll(db);
    } catch (const std::exception&) {
        ok = false;
    }
    // A page closed meanwhile shows nothing; the data is gone all the same.
    if (!*alive) co_return;
    deleting_ = false;
    emit deletingChanged();
    if (ok)
        emit localDataDeleted(tr("Local data deleted"));
    else
        emit localDataDeleteFailed(tr("Couldn't delete the local data. Try again."));
}

}  // namespace quorvel
