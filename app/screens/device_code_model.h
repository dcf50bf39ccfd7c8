// The "My device code" tiles of the settings screen: the permanent code this device hosts
// under, and replacing it after the user confirmed.
//
// Threads: UI thread only.
#pragma once

#include <qqmlintegration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QString>

namespace quorvel {

class AppContainer;
class DeviceIdentity;

class DeviceCodeModel : public QObject, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_MOC_INCLUDE("providers/app_container.h")
    Q_PROPERTY(quorvel::AppContainer* app READ app WRITE setApp NOTIFY appChanged)
    // Empty while it loads.
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

public:
    explicit DeviceCodeModel(QObject* parent = nullptr);

    AppContainer* app() const { return app_; }
    void setApp(AppContainer* app);
    QString code() const { return code_; }
    bool busy() const { return busy_; }

    void classBegin() override {}
    // Loads the code (creating it on first use). C++ users call it after setApp().
    void componentComplete() override;

    // After the user confirmed "Get new code": a new code, host key and presence token; the
    // code shows at once and `notice` announces it. Ignored while a replacement runs.
    Q_INVOKABLE void replaceCode();

signals:
    void appChanged();
    void codeChanged();
    void busyChanged();
    // A message for the snack bar (already translated).
    void notice(const QString& text);

private:
    QCoro::Task<> load();
    QCoro::Task<> replace();
    void setCode(const QString& code);

    QPointer<AppContainer> app_;
    QPointer<DeviceIdentity> identity_;
    QString code_;
    bool busy_ = false;
    bool completed_ = false;
};

}  // namespace quorvel
