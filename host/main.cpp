// quorvel: the program the user starts. Opens the single window with the app and runs the
// event loop until the window is closed; holds no session logic.
#include <QtQml/qqmlextensionplugin.h>
#include <QGuiApplication>
#include <QQuickStyle>

#include "platform/sanitizer_support.h"
#include "providers/quorvel_app.h"
#include "providers/render_backend.h"

Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

int main(int argc, char* argv[]) {
    QGuiApplication::setApplicationName(QStringLiteral("Quorvel"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Quorvel"));
    QGuiApplication::setDesktopFileName(QStringLiteral("quorvel"));
    // Qt holds every requested repaint back by a few milliseconds to merge updates; a new remote
    // picture should be on screen at once. Read when the application object is made.
    if (!qEnvironmentVariableIsSet("QT_QPA_UPDATE_IDLE_TIME"))
        qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    // Command-line arguments reach the app and are ignored.
    QGuiApplication application(argc, argv);
    qInfo("platform: %s", qUtf8Printable(QGuiApplication::platformName()));
    // Before the first window: the renderer cannot change once a window exists.
    quorvel::chooseRenderBackend();
    // Must come before the first QML engine: asking for the style earlier fixes it to Fusion.
    QQuickStyle::setStyle(QStringLiteral("Material"));

    quorvel::QuorvelApp app;
    if (!app.start()) return 1;
    const int result = QGuiApplication::exec();
    quorvel::sanitizer::keepGraphicsDriversLoaded();
    return result;
}
