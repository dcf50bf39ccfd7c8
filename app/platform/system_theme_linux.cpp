// Linux: the freedesktop settings portal's "color-scheme" (1 = prefer dark), followed live
// through its SettingChanged signal; GTK_THEME ending in ":dark" as a fallback.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>

#include "platform/system_theme.h"

namespace quorvel {

namespace {
constexpr auto kService = "org.freedesktop.portal.Desktop";
constexpr auto kPath = "/org/freedesktop/portal/desktop";
constexpr auto kInterface = "org.freedesktop.portal.Settings";

// The portal wraps the value in one or two variants depending on its version.
uint unwrap(QVariant v) {
    while (v.canConvert<QDBusVariant>() && v.userType() == qMetaTypeId<QDBusVariant>())
        v = v.value<QDBusVariant>().variant();
    return v.toUInt();
}
}  // namespace

class SystemThemeBackend : public QObject {
    Q_OBJECT
public:
    explicit SystemThemeBackend(SystemTheme* theme) : QObject(theme), theme_(theme) {}

public slots:
    void settingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
        if (ns == QLatin1String("org.freedesktop.appearance") &&
            key == QLatin1String("color-scheme"))
            theme_->setDark(unwrap(value.variant()) == 1);
    }

private:
    SystemTheme* theme_;
};

void SystemTheme::start() {
    dark_ = qEnvironmentVariable("GTK_THEME").endsWith(QLatin1String(":dark"));
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return;
    // A plain method call: an interface object would first ask the portal to describe itself,
    // one more blocking round trip at start-up.
    QDBusMessage read =
        QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                       QLatin1String(kInterface), QStringLiteral("Read"));
    read << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme");
    const QDBusReply<QVariant> reply = bus.call(read, QDBus::Block, 500);
    if (reply.isValid()) dark_ = unwrap(reply.value()) == 1;
    auto* backend = new SystemThemeBackend(this);
    bus.connect(QLatin1String(kService), QLatin1String(kPath), QLatin1String(kInterface),
                QStringLiteral("SettingChanged"), backend,
                SLOT(settingChanged(QString, QString, QDBusVariant)));
}

}  // namespace quorvel

#include "system_theme_linux.moc"
