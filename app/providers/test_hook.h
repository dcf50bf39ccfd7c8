// A read-only inspection socket for the end-to-end test, built only with the CMake option
// QUORVEL_TEST_HOOKS. The test drives the app with real X input; this socket only tells it where
// things are and what they show, so a test can never reach a state a user could not.
//
// Protocol: one command per line, one answer line per command, on a local socket at the path
// named by QUORVEL_TEST_HOOK_SOCKET (owner-only; no socket without the variable):
//   geometry <objectName>       -> "ok x y w h" (screen coordinates, the topmost visible match;
//                                  a dialog's name gives its frame), or "none"
//   property <objectName> <name> -> "ok <value as text>" (visible matches first), or "none"
//   state                       -> "ok <session state>[ error=<message>]"
//   controller <name>           -> "ok <value>" of a SessionController property, or "none"
//                                  before the app has made its session controller
//   focus                       -> "ok <objectName of the item with active focus>"
//   window                      -> "ok <x> <y> <w> <h> <active 0|1> <X window id>"
//   pointer                     -> "ok <x> <y>": where the window last saw the pointer, in the
//                                  coordinates geometry answers in (on a compositor that keeps
//                                  window positions from clients, a test finds the window by it)
// Values are escaped so that an answer stays one line: "\\" for a backslash, "\n" for a line break.
//
// Threads: the UI thread only (commands are answered from the event loop).
#pragma once

#ifdef QUORVEL_TEST_HOOKS

#include <QObject>
#include <QPointer>

class QLocalServer;
class QLocalSocket;
class QQmlApplicationEngine;
class QQuickItem;
class QQuickWindow;

namespace quorvel {

class AppContainer;

class TestHook : public QObject {
public:
    // Listens when QUORVEL_TEST_HOOK_SOCKET is set; the hook is a child of the engine, so it
    // goes when the screens go. Nothing happens without the variable.
    static void startFromEnvironment(QQmlApplicationEngine* engine, QQuickWindow* window,
                                     AppContainer* container);

private:
    TestHook(QQmlApplicationEngine* engine, QQuickWindow* window, AppContainer* container);
    bool listen(const QString& path);
    void serve(QLocalSocket* socket);
    QByteArray answer(const QString& line) const;

    // The object named `name` to report on: visible items win over hidden ones, and the last in
    // paint order (the topmost) wins among equals. A popup reports through its frame item.
    QObject* find(const QString& name, bool visibleOnly) const;

    QQmlApplicationEngine* engine_;
    QPointer<QQuickWindow> window_;
    QPointer<AppContainer> container_;
    QLocalServer* server_ = nullptr;
};

}  // namespace quorvel

#endif  // QUORVEL_TEST_HOOKS
