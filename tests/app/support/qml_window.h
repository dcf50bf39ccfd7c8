// Finding, waiting for and clicking QML items in a real window, for tests that drive the app's
// screens under their own Xvfb. Names are objectName values set in the QML.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QQuickItem;
class QQuickWindow;

namespace quorvel::test {

// Where screenshots and other files for people to look at go ($QUORVEL_TEST_ARTIFACTS).
QString artifactPath(const QString& name);

// Walks the visual tree too: items a Repeater or a view makes have no QObject parent.
QQuickItem* findItem(QQuickWindow* window, const QString& name);
// The same, below one item (the item itself included).
QQuickItem* findItemIn(QQuickItem* item, const QString& name);

// Dialogs and sheets are popups, not items.
QObject* findPopup(QQuickWindow* window, const char* name);
bool popupOpened(QQuickWindow* window, const char* name);
bool popupClosed(QQuickWindow* window, const char* name);

// On screen: the item and every ancestor are visible, and it has a size.
bool shown(QQuickItem* item);

// The page stack, its top page, and whether it has stopped moving (it takes no input while a
// page slides in or out).
QQuickItem* findStack(QQuickWindow* window);
QQuickItem* currentPage(QQuickWindow* window);
bool stackIdle(QQuickWindow* window);
// Waits until the page with that name is on top and the stack has stopped moving.
bool waitOnTop(QQuickWindow* window, const char* name, int deadlineMs);

// Asks for a frame and waits until it has been swapped (or the time-out has passed), so that
// positions read from items match what is on screen.
void waitForFrame(QQuickWindow* window, int timeoutMs = 2'000);

// Waits until the window's picture holds still (two frames in a row alike but for a small spot:
// a busy indicator or a text cursor): opening, closing, sliding and colour animations have
// ended, so a screenshot shows what a user sees. False when it still moves at the deadline.
bool waitUntilStill(QQuickWindow* window, int timeoutMs = 5'000);

// Waits for the frame, then clicks the item's centre; with Scroll::intoView it first scrolls
// the item's flickable so the item is on screen (a long page). Fails the current test when the
// item is null.
enum class Scroll { no, intoView };
void clickItem(QQuickWindow* window, QQuickItem* item, Scroll scroll = Scroll::no);

// The text of the snack bar on screen, or empty.
QString visibleSnackText(QQuickWindow* window);

// Collects every QML or JavaScript warning while it lives; tests fail on any.
class QmlWarningRecorder {
public:
    QmlWarningRecorder();
    ~QmlWarningRecorder();
    QmlWarningRecorder(const QmlWarningRecorder&) = delete;
    QmlWarningRecorder& operator=(const QmlWarningRecorder&) = delete;

    const QStringList& warnings() const { return warnings_; }

private:
    QStringList warnings_;
};

}  // namespace quorvel::test
