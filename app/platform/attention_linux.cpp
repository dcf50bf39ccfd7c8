// Linux: keep-awake through the desktop's screensaver-inhibit service
// (org.freedesktop.ScreenSaver on the session bus); attention through the X11 window: restore,
// raise, activate and set the urgency hint.
#include "platform/attention.h"

#include <qguiapplication_platform.h>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QPointer>
#include <QWindow>

#include <memory>
#include <optional>
#include <utility>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quorvel {

namespace {

// Returns the first top-level plain window or dialog that is visible or minimised; with none,
// show() does nothing.
QWindow* appWindow() {
    // The program's own top-level window; tool windows and popups are not it.
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->type() == Qt::Window || window->type() == Qt::Dialog) {
            if (window->isVisible() || window->windowState() & Qt::WindowMinimized) return window;
        }
    }
    return nullptr;
}

// Returns early when the app is not on Qt's X11 platform, so this adds nothing on native Wayland.
void setUrgencyHint(QWindow* window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->display()) return;
    Display* display = x11->display();
    const auto id = static_cast<Window>(window->winId());
    // XGetWMHints may return null when the window has no hints yet; the zeroed fallback then
    // carries only the urgency flag, otherwise the existing hints are kept and the flag is OR'd
    // in.
    std::unique_ptr<XWMHints, int (*)(void*)> hints(XGetWMHints(display, id), &XFree);
    XWMHints fresh{};
    XWMHints* target = hints ? hints.get() : &fresh;
    target->flags |= XUrgencyHint;
    XSetWMHints(display, id, target);
    // Sends the request now instead of waiting for the next X flush.
    XFlush(display);
}

constexpr auto kService = "org.freedesktop.ScreenSaver";
constexpr auto kPath = "/org/freedesktop/ScreenSaver";
constexpr auto kInterface = "org.freedesktop.ScreenSaver";

}  // namespace

void IncomingRequestAlert::show() {
    try {
        QWindow* window = appWindow();
        if (!window) return;
        if (window->windowState() & Qt::WindowMinimized) window->showNormal();
        window->raise();
        window->requestActivate();
        // A timeout of 0 keeps the alert up until the window becomes active.
        window->alert(0);
        setUrgencyHint(window);
    } catch (...) {
        // Best effort.
    }
}

// The inhibit call is asynchronous so a slow or absent bus never blocks the UI thread. A cookie
// that arrives after the request was withdrawn is released at once.
struct KeepAwake::Impl {
    // Parent of the pending-call watchers and context of their reply handlers; destroying Impl
    // destroys it, so no handler can run on a dead Impl.
    QObject context;
    // Set only while keep-awake is wanted; any cookie not kept is handed to UnInhibit.
    std::optional<uint> cookie;
    bool wanted = false;
    // Each Inhibit call takes the next number; only the reply to the latest call may be kept.
    quint64 request = 0;  // distinguishes overlapping inhibit replies

    void release(uint value) {
        auto bus = QDBusConnection::sessionBus();
        if (!bus.isConnected()) return;
        auto message =
            QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                           QLatin1String(kInterface), QStringLiteral("UnInhibit"));
        message << value;
        bus.asyncCall(message);
    }
};

KeepAwake::KeepAwake() : impl_(std::make_unique<Impl>()) {}

KeepAwake::~KeepAwake() {
    try {
        set(false);
    } catch (...) {
    }
}

void KeepAwake::set(bool on) {
    if (on == on_) return;
    on_ = on;
    try {
        Impl* d = impl_.get();
        // Set before the asynchronous call so a reply arriving later sees the current wish.
        d->wanted = on;
        if (!on) {
            if (d->cookie) d->release(*std::exchange(d->cookie, std::nullopt));
            return;
        }
        auto bus = QDBusConnection::sessionBus();
        // Without a session bus on_ still reads true though nothing is inhibited.
        if (!bus.isConnected()) return;
        auto message =
            QDBusMessage::createMethodCall(QLatin1String(kService), QLatin1String(kPath),
                                           QLatin1String(kInterface), QStringLiteral("Inhibit"));
        message << QStringLiteral("Quorvel") << QStringLiteral("Remote session in progress");
        auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), &d->context);
        // Example: on (request 1), off, on (request 2); reply 1 then arrives while wanted with no
        // cookie, but 1 != 2, so it is released and reply 2 becomes the cookie.
        const quint64 request = ++d->request;
        QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &d->context,
                         [d, request](QDBusPendingCallWatcher* w) {
                             w->deleteLater();
                             QDBusPendingReply<uint> reply = *w;
                             if (reply.isError()) return;
                             if (d->wanted && request == d->request && !d->cookie)
                                 d->cookie = reply.value();
                             else
                                 d->release(reply.value());
                         });
    } catch (...) {
        // Best effort.
    }
}

}  // namespace quorvel
