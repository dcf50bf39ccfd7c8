/*
 * Helpers for tests that drive a live QQuickWindow. They find items by objectName in both the
 * QObject tree and the visual tree, and read popup and page-stack state through QML properties.
 * They also wait for swapped and settled frames, click an item's centre with synthetic mouse
 * events, and capture QML messages. Waits go through QTest::qWaitFor, QSignalSpy::wait or
 * waitUntil, so the event loop keeps running while they poll. The warning recorder installs a
 * process-wide Qt message handler through two file-level globals and passes every message on to
 * the handler it replaced.
 */
#include "app/support/qml_window.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

#include "support/wait_until.h"

namespace quorvel::test {

namespace {

// Depth-first, the item itself first; the stack view is matched by class name through inherits, so
// the first stack in tree order wins.
QQuickItem* stackIn(QQuickItem* item) {
    if (item->inherits("QQuickStackView")) return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = stackIn(child)) return found;
    }
    return nullptr;
}

// Whether fewer than one pixel in a hundred differs: what still moves is a small spot.
bool nearlyEqual(const QImage& a, const QImage& b) {
    // Different sizes or formats count as different pictures at once.
    if (a.size() != b.size() || a.format() != b.format()) return false;
    // Both are converted to RGB32 so each pixel can be compared as one QRgb per scanline position.
    const QImage x = a.convertToFormat(QImage::Format_RGB32);
    const QImage y = b.convertToFormat(QImage::Format_RGB32);
    // For an 800 x 600 grab the limit is 4800, so the 4801st differing pixel makes the result
    // false.
    const qsizetype limit = qsizetype(x.width()) * x.height() / 100;
    qsizetype differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            // Returns as soon as the limit is passed instead of counting the rest.
            if (p[col] != q[col] && ++differing > limit) return false;
        }
    }
    return true;
}

// One recorder at a time: the message handler is process-wide.
QStringList* recording = nullptr;
QtMessageHandler previousHandler = nullptr;

void recordWarning(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    // The category pointer can be null, which is read as an empty category.
    const QString category = QString::fromLatin1(context.category ? context.category : "");
    // Messages are kept when their category starts with qml or js, or when the text names a
    // qrc:/Quorvel resource.
    if (recording && type >= QtWarningMsg &&
        (category.startsWith(QLatin1String("qml")) || category.startsWith(QLatin1String("js")) ||
         text.contains(QLatin1String("qrc:/Quorvel"))))
        *recording << text;
    // Every message, recorded or not, still reaches the handler that was installed before.
    if (previousHandler) previousHandler(type, context, text);
}

}  // namespace

QString artifactPath(const QString& name) {
    QString dir = qEnvironmentVariable("QUORVEL_TEST_ARTIFACTS");
    // Without the variable, files go to a quorvel-artifacts folder in the temp directory.
    if (dir.isEmpty()) dir = QDir::temp().filePath(QStringLiteral("quorvel-artifacts"));
    // Creates the folder on every call, so callers can write the returned path straight away.
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
}

QQuickItem* findItemIn(QQuickItem* item, const QString& name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    for (QQuickItem* child : item->childItems()) {
        if (QQuickItem* found = findItemIn(child, name)) return found;
    }
    return nullptr;
}

QQuickItem* findItem(QQuickWindow* window, const QString& name) {
    // findChild covers QObject children; items with only a visual parent are reached by walking
    // the visual tree.
    if (auto* item = window->findChild<QQuickItem*>(name)) return item;
    return findItemIn(window->contentItem(), name);
}

QObject* findPopup(QQuickWindow* window, const char* name) {
    return window->findChild<QObject*>(QLatin1String(name));
}

bool popupOpened(QQuickWindow* window, const char* name) {
    QObject* popup = findPopup(window, name);
    // A missing popup counts as not opened.
    return popup && popup->property("opened").toBool();
}

bool popupClosed(QQuickWindow* window, const char* name) {
    QObject* popup = findPopup(window, name);
    // A missing popup also counts as not closed, so true means it exists and is hidden.
    return popup && !popup->property("visible").toBool();
}

bool shown(QQuickItem* item) {
    // Only the width is checked for size; an ancestor with zero opacity hides the item like an
    // invisible one.
    if (!item || item->width() <= 0) return false;
    for (QQuickItem* i = item; i; i = i->parentItem()) {
        if (!i->isVisible() || i->opacity() <= 0) return false;
    }
    return true;
}

QQuickItem* findStack(QQuickWindow* window) {
    return stackIn(window->contentItem());
}

QQuickItem* currentPage(QQuickWindow* window) {
    QQuickItem* stack = findStack(window);
    return stack ? stack->property("currentItem").value<QQuickItem*>() : nullptr;
}

bool stackIdle(QQuickWindow* window) {
    QQuickItem* stack = findStack(window);
    // With no stack in the window this is false, so waitOnTop keeps waiting.
    return stack && !stack->property("busy").toBool();
}

bool waitOnTop(QQuickWindow* window, const char* name, int deadlineMs) {
    return QTest::qWaitFor(
        [&] {
            QQuickItem* page = currentPage(window);
            return page && page->objectName() == QLatin1String(name) && stackIdle(window);
        },
        deadlineMs);
}

void waitForFrame(QQuickWindow* window, int timeoutMs) {
    // The spy is made before update() so a swap that happens at once is not missed.
    QSignalSpy swapped(window, &QQuickWindow::frameSwapped);
    window->update();
    // The wait's result is ignored: after a time-out the caller goes on with whatever is on
    // screen.
    swapped.wait(timeoutMs);
}

bool waitUntilStill(QQuickWindow* window, int timeoutMs) {
    QImage previous;
    return waitUntil(
        [&] {
            waitForFrame(window, 500);
            QImage now = window->grabWindow();
            // The first poll has nothing to compare with, so at least two grabs are needed before
            // this is true.
            const bool still = !previous.isNull() && nearlyEqual(now, previous);
            previous = std::move(now);
            return still;
        },
        std::chrono::milliseconds(timeoutMs));
}

void clickItem(QQuickWindow* window, QQuickItem* item, Scroll scroll) {
    ASSERT_NE(item, nullptr);
    // Only the nearest Flickable ancestor is scrolled, and only for Scroll::intoView.
    for (QQuickItem* p = item->parentItem(); scroll == Scroll::intoView && p; p = p->parentItem()) {
        if (p->inherits("QQuickFlickable")) {
            const QPointF inContent =
                item->mapToItem(p->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
            const qreal maxY =
                std::max<qreal>(0, p->property("contentHeight").toReal() - p->height());
            // Puts the item a third of the way down the view. Example: content y 900, view height
            // 600, content height 1200 gives 900 - 200 = 700, clamped to the maximum 600.
            const qreal y = std::clamp<qreal>(inContent.y() - p->height() / 3, 0, maxY);
            p->setProperty("contentY", y);
            break;
        }
    }
    // Waits for a frame so that mapToScene sees the scrolled position.
    waitForFrame(window);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

QString visibleSnackText(QQuickWindow* window) {
    QObject* bar = nullptr;
    // When several snack bars are visible, the last one found wins.
    for (QObject* o : window->findChildren<QObject*>(QStringLiteral("snackBar"))) {
        if (o->property("visible").toBool()) bar = o;
    }
    return bar ? bar->property("text").toString() : QString();
}

QmlWarningRecorder::QmlWarningRecorder() {
    recording = &warnings_;
    // The handler is saved so the destructor can put it back.
    previousHandler = qInstallMessageHandler(recordWarning);
}

QmlWarningRecorder::~QmlWarningRecorder() {
    // The old handler is restored before recording is cleared.
    qInstallMessageHandler(previousHandler);
    recording = nullptr;
}

}  // namespace quorvel::test
