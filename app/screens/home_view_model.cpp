#include "screens/home_view_model.h"

#include "providers/app_container.h"

namespace quorvel {

HomeViewModel::HomeViewModel(QObject* parent) : QObject(parent) {}

void HomeViewModel::setApp(AppContainer* app) {
    if (app_ == app) return;
    app_ = app;
    emit appChanged();
}

void HomeViewModel::resetSession() {
    if (app_) app_->session()->reset();
}

bool HomeViewModel::openRole() {
    if (roleOpen_) return false;
    // A session that ended or failed earlier leaves no status behind on the new screen.
    resetSession();
    roleOpen_ = true;
    emit roleOpenChanged();
    return true;
}

void HomeViewModel::roleClosed() {
    if (!roleOpen_) return;
    roleOpen_ = false;
    resetSession();
    emit roleOpenChanged();
}

}  // namespace quorvel
