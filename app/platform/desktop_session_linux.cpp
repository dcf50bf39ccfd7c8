/*
 * Reads the session type from XDG_SESSION_TYPE, else WAYLAND_DISPLAY, and the app's own windowing
 * from Qt.
 */
#include "platform/desktop_session.h"

#include <QGuiApplication>
#include <QString>

namespace quorvel {

bool waylandSession() {
    const QByteArray session = qgetenv("XDG_SESSION_TYPE");
    if (!session.isEmpty()) return session == "wayland";
    return !qgetenv("WAYLAND_DISPLAY").isEmpty();
}

bool runsOnWayland() {
    // The prefix also matches platform variants like wayland-egl.
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace quorvel
