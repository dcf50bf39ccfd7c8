/*
 * Implements the inspection socket. startFromEnvironment creates a hook only when the socket path
 * variable is set, listen opens the local server, serve attaches a line reader to each connection,
 * and answer turns each command line into one reply line. Name lookups go through find, which
 * gathers every object with the given objectName below the window's content item and under the
 * engine's root objects, reports popups through their frame item, and then picks one match. No
 * state is kept between commands.
 */
#include "providers/test_hook.h"

#ifdef QUORVEL_TEST_HOOKS

#include <QCursor>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointF>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QSizeF>
#include <algorithm>
#include <vector>

#include "providers/app_container.h"
#include "providers/session_controller.h"

namespace quorvel {

namespace {

// The backslash is replaced first; doing it after the others would double the backslashes they
// add. A line break becomes the two characters \n, while a literal backslash followed by n becomes
// \\n, so the client can tell them apart.
QString escaped(QString text) {
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    return text;
}

// Fixed two decimals, so 12.5 gives "12.50" and every geometry answer has the same shape.
QString number(qreal v) {
    return QString::number(v, 'f', 2);
}

// Geometry types become numbers separated by spaces and string lists are joined with commas. A
// QObject gives its objectName, and anything else falls back to QVariant's own string conversion.
QString variantText(const QVariant& v) {
    switch (v.typeId()) {
        case QMetaType::QRectF:
        case QMetaType::QRect: {
            const QRectF r = v.toRectF();
            return QStringLiteral("%1 %2 %3 %4")
                .arg(number(r.x()), number(r.y()), number(r.width()), number(r.height()));
        }
        case QMetaType::QSizeF:
        case QMetaType::QSize: {
            const QSizeF s = v.toSizeF();
            return QStringLiteral("%1 %2").arg(number(s.width()), number(s.height()));
        }
        case QMetaType::QPointF:
        case QMetaType::QPoint: {
            const QPointF p = v.toPointF();
            return QStringLiteral("%1 %2").arg(number(p.x()), number(p.y()));
        }
        case QMetaType::QStringList:
            return v.toStringList().join(QLatin1Char(','));
        default:
            break;
    }
    // This check comes after the switch, so geometry and list types never reach the QObject
    // conversion.
    if (auto* object = v.value<QObject*>()) return object->objectName();
    return v.toString();
}

// The item that draws a popup (dialogs included): its content item's parent.
QQuickItem* popupFrame(QObject* popup) {
    // A popup with no contentItem, or a null one, yields nullptr. find then counts it as hidden,
    // and geometry answers "none".
    auto* content = popup->property("contentItem").value<QQuickItem*>();
    return content ? content->parentItem() : nullptr;
}

struct Match {
    QObject* object = nullptr;
    QQuickItem* item = nullptr;  // what has a geometry: the item itself or a popup's frame
    bool visible = false;
};

// The walk is depth-first in childItems order, with parents before children; this is the order
// that find's later-wins rule treats as topmost.
void collect(QQuickItem* item, const QString& name, std::vector<Match>& out) {
    if (item->objectName() == name) out.push_back({item, item, item->isVisible()});
    // Popups and dialogs are not items; QML keeps them as the QObject children of the item they
    // are declared in (or created for).
    for (QObject* child : item->children()) {
        // Child items are skipped because the recursion below reaches them; what remains is a
        // non-item QObject with the wanted name, such as a popup.
        if (qobject_cast<QQuickItem*>(child) || child->objectName() != name) continue;
        QQuickItem* frame = popupFrame(child);
        // A popup counts as visible only when both its own visible property and its frame say so;
        // without a frame it is hidden.
        const bool visible = child->property("visible").toBool() && frame && frame->isVisible();
        out.push_back({child, frame, visible});
    }
    for (QQuickItem* child : item->childItems()) collect(child, name, out);
}

}  // namespace

void TestHook::startFromEnvironment(QQmlApplicationEngine* engine, QQuickWindow* window,
                                    AppContainer* container) {
    // An unset or empty variable, or a null engine, leaves no hook and no socket.
    const QString path = qEnvironmentVariable("QUORVEL_TEST_HOOK_SOCKET");
    if (path.isEmpty() || !engine) return;
    auto* hook = new TestHook(engine, window, container);
    // On failure the hook is deleted at once, and the server goes with it as its child.
    if (!hook->listen(path)) {
        qWarning("test hook: cannot listen on %s", qPrintable(path));
        delete hook;
    }
}

TestHook::TestHook(QQmlApplicationEngine* engine, QQuickWindow* window, AppContainer* container)
    : QObject(engine), engine_(engine), window_(window), container_(container) {}

bool TestHook::listen(const QString& path) {
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // removeServer clears a socket file left at the path by an earlier run, which would otherwise
    // make listen fail.
    QLocalServer::removeServer(path);
    if (!server_->listen(path)) return false;
    // The loop is needed because one newConnection signal can stand for several pending
    // connections.
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) serve(socket);
    });
    return true;
}

void TestHook::serve(QLocalSocket* socket) {
    // Re-parenting ties each socket's lifetime to the hook, while deleteLater on disconnect frees
    // it sooner.
    socket->setParent(this);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Complete lines are answered in order; a partial line stays buffered until its line break
    // arrives.
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        while (socket->canReadLine()) {
            const QString line = QString::fromUtf8(socket->readLine()).trimmed();
            if (line.isEmpty()) continue;
            socket->write(answer(line) + '\n');
        }
        // Commands are short; a client that sends endless text without a line break goes.
        if (socket->bytesAvailable() > 64 * 1024) socket->abort();
    });
}

QObject* TestHook::find(const QString& name, bool visibleOnly) const {
    if (!window_) return nullptr;
    std::vector<Match> found;
    collect(window_->contentItem(), name, found);
    // Popups parented to the overlay or the window itself are not below the content item.
    for (QObject* root : engine_->rootObjects()) {
        // findChildren searches recursively, so it also meets objects that collect already found;
        // the any_of check keeps each object once.
        for (QObject* o : root->findChildren<QObject*>(name)) {
            const bool known = std::any_of(found.begin(), found.end(),
                                           [o](const Match& m) { return m.object == o; });
            if (known) continue;
            if (auto* item = qobject_cast<QQuickItem*>(o)) {
                found.push_back({o, item, item->isVisible()});
            } else {
                QQuickItem* frame = popupFrame(o);
                found.push_back(
                    {o, frame, o->property("visible").toBool() && frame && frame->isVisible()});
            }
        }
    }
    // Under visibleOnly, hidden matches are skipped. Otherwise a later match replaces the current
    // best unless the best is visible and the new one is hidden. So [visible A, hidden B, visible
    // C] gives C, [visible A, hidden B] gives A, and [hidden A, hidden B] gives B.
    const Match* best = nullptr;
    for (const Match& m : found) {
        if (visibleOnly && !m.visible) continue;
        if (!best || m.visible || !best->visible) best = &m;
    }
    return best ? best->object : nullptr;
}

QByteArray TestHook::answer(const QString& line) const {
    // Empty pieces are dropped, so repeated spaces are harmless. Each command checks a fixed word
    // count, and a line with extra words falls through to the unknown-command reply, so a name
    // containing a space cannot be asked for.
    const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString command = words.value(0);
    auto ok = [](const QString& text) { return ("ok " + escaped(text)).toUtf8(); };

    if (command == QLatin1String("geometry") && words.size() == 2) {
        // Only visible matches count here; a popup without a frame item also answers "none".
        QObject* object = find(words[1], true);
        QQuickItem* item = qobject_cast<QQuickItem*>(object);
        if (object && !item) item = popupFrame(object);
        if (!item) return "none";
        // The top-left corner is mapped to screen coordinates, while the size is the item's own
        // width and height.
        const QPointF topLeft = item->mapToGlobal(QPointF(0, 0));
        return ok(QStringLiteral("%1 %2 %3 %4")
                      .arg(number(topLeft.x()), number(topLeft.y()), number(item->width()),
                           number(item->height())));
    }
    if (command == QLatin1String("property") && words.size() == 3) {
        // Hidden matches are searched too, so a hidden field can still be read, though a visible
        // one with the same name is preferred.
        QObject* object = find(words[1], false);
        if (!object) return "none";
        const QByteArray name = words[2].toUtf8();
        const QVariant value = object->property(name.constData());
        // An invalid QVariant means the object has no property of that name, which gets its own
        // reply, distinct from a missing object.
        if (!value.isValid()) return "noproperty";
        return ok(variantText(value));
    }
    if (command == QLatin1String("state") && words.size() == 1) {
        if (!container_) return "none";
        const SessionState& state = container_->session()->state();
        QString text = state.toString();
        if (state.errorMessage()) text += QStringLiteral(" error=") + *state.errorMessage();
        return ok(text);
    }
    if (command == QLatin1String("controller") && words.size() == 2) {
        // Read only once the slot exists: asking the container would create it.
        if (!container_ || !container_->createdSlots().contains(QLatin1String("sessionController")))
            return "none";
        const QByteArray name = words[1].toUtf8();
        const QVariant value = container_->sessionController()->property(name.constData());
        if (!value.isValid()) return "noproperty";
        return ok(variantText(value));
    }
    if (command == QLatin1String("focus") && words.size() == 1) {
        if (!window_) return "none";
        QQuickItem* focus = window_->activeFocusItem();
        // With nothing focused, or no named item in the parent chain, the reply is ok with empty
        // text rather than "none".
        if (!focus) return ok(QString());
        // Controls keep their name on the control, not on its inner editor.
        for (QQuickItem* i = focus; i; i = i->parentItem())
            if (!i->objectName().isEmpty()) return ok(i->objectName());
        return ok(QString());
    }
    if (command == QLatin1String("window") && words.size() == 1) {
        if (!window_) return "none";
        return ok(QStringLiteral("%1 %2 %3 %4 %5 %6")
                      .arg(window_->x())
                      .arg(window_->y())
                      .arg(window_->width())
                      .arg(window_->height())
                      .arg(window_->isActive() ? 1 : 0)
                      .arg(window_->winId()));
    }
    if (command == QLatin1String("pointer") && words.size() == 1) {
        // The position is read when the command arrives, in the same global coordinates that
        // geometry uses.
        const QPoint at = QCursor::pos();
        return ok(QStringLiteral("%1 %2").arg(at.x()).arg(at.y()));
    }
    // Both unknown command names and known ones with the wrong word count end here.
    return "error unknown command";
}

}  // namespace quorvel

#endif  // QUORVEL_TEST_HOOKS
