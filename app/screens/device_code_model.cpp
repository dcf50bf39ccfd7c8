#include "screens/device_code_model.h"

#include <QCoreApplication>

#include "providers/app_container.h"
#include "services/device_identity.h"

namespace quorvel {

DeviceCodeModel::DeviceCodeModel(QObject* parent) : QObject(parent) {}

void DeviceCodeModel::setApp(AppContainer* app) {
    if (app_ == app || completed_) return;
    app_ = app;
    emit appChanged();
}

void DeviceCodeModel::componentComplete() {
    if (completed_) return;
    completed_ = true;
    if (!app_) return;
    identity_ = app_->deviceIdentity();
    // A code replaced anywhere else shows here too.
    connect(identity_, &DeviceIdentity::hostCodeChanged, this,
            [this](const QString& code) { setCode(code); });
    load();
}

void DeviceCodeModel::setCode(const QString& code) {
    if (code_ == code) return;
    code_ = code;
    emit codeChanged();
}

QCoro::Task<> DeviceCodeModel::load() {
    QPointer<DeviceCodeModel> self(this);
    QPointer<DeviceIdentity> identity = identity_;
    try {
        const QString code = co_await identity->hostCode();
        if (self) setCode(code);
    } catch (...) {
        // The database is gone (the app is closing): the tile keeps showing that it loads.
    }
}

void DeviceCodeModel::replaceCode() {
    if (busy_ || !identity_) return;
    replace();
}

QCoro::Task<> DeviceCodeModel::replace() {
    QPointer<DeviceCodeModel> self(this);
    QPointer<DeviceIdentity> identity = identity_;
    busy_ = true;
    emit busyChanged();
    try {
        const QString code = co_await identity->resetHostCode();
        if (!self) co_return;
        setCode(code);
        emit notice(
            QCoreApplication::translate("DeviceCodeTiles", "Your new code is %1").arg(code));
    } catch (...) {
        // Storage failed: the old code stays in force and on screen.
    }
    if (!self) co_return;
    busy_ = false;
    emit busyChanged();
}

}  // namespace quorvel
