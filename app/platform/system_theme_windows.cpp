// Windows: the per-user "AppsUseLightTheme" value (0 = dark apps), re-read periodically since
// Qt 6.4 reports no change event for it.
#include <QSettings>
#include <QTimer>

#include "platform/system_theme.h"

namespace quorvel {

class SystemThemeBackend {};

namespace {
bool readDark() {
    QSettings personalize(
        QStringLiteral(
            "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize"),
        QSettings::NativeFormat);
    const QVariant v = personalize.value(QStringLiteral("AppsUseLightTheme"));
    return v.isValid() && v.toInt() == 0;
}
}  // namespace

void SystemTheme::start() {
    dark_ = readDark();
    auto* timer = new QTimer(this);
    timer->setInterval(2000);
    connect(timer, &QTimer::timeout, this, [this] { setDark(readDark()); });
    timer->start();
}

}  // namespace quorvel
