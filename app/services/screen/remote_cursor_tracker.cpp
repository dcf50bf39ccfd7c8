#include "services/screen/remote_cursor_tracker.h"

#include "services/screen/media_link.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorvel {

RemoteCursorTracker::RemoteCursorTracker(MediaLink* link, QObject* parent)
    : QObject(parent), link_(link) {
    subscription_ = connect(link, &MediaLink::textMessage, this, &RemoteCursorTracker::onText);
}

RemoteCursorTracker::RemoteCursorTracker(WebRtcPeer* peer, QObject* parent)
    : RemoteCursorTracker(new PeerMediaLink(peer), parent) {
    ownedLink_.reset(link_);
}

RemoteCursorTracker::~RemoteCursorTracker() {
    dispose();
}

void RemoteCursorTracker::dispose() {
    if (disposed_) return;
    disposed_ = true;
    disconnect(subscription_);
    shapes_.clear();
    order_.clear();
    cursor_.reset();
}

void RemoteCursorTracker::publish(std::optional<RemoteCursor> cursor) {
    cursor_ = std::move(cursor);
    Q_EMIT cursorChanged();
}

void RemoteCursorTracker::onText(const QString& label, const QString& text) {
    if (disposed_) return;
    if (label == screen_labels::control) {
        if (!text.contains(QLatin1String("\"cs\""))) return;  // cheap filter for other traffic
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        if (!doc.isObject()) return;
        const QJsonObject obj = doc.object();
        if (!obj.contains(QStringLiteral("cs"))) return;
        const QByteArray png =
            QByteArray::fromBase64(obj.value(QStringLiteral("png")).toString().toLatin1(),
                                   QByteArray::AbortOnBase64DecodingErrors);
        QImage image;
        if (png.isEmpty() || !image.loadFromData(png, "PNG")) return;
        const qint64 id = qint64(obj.value(QStringLiteral("cs")).toDouble());
        shapes_.remove(id);
        order_.removeAll(id);
        if (order_.size() > kCacheLimit) shapes_.remove(order_.takeFirst());
        Shape shape{obj.value(QStringLiteral("hx")).toInt(),
                    obj.value(QStringLiteral("hy")).toInt(), image};
        shapes_.insert(id, shape);
        order_.append(id);
        if (cursor_ && currentId_ == id) {
            RemoteCursor updated = *cursor_;
            updated.image = shape.image;
            updated.hotX = shape.hotX;
            updated.hotY = shape.hotY;
            publish(updated);
        }
    } else if (label == screen_labels::fast) {
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        if (!doc.isObject()) return;
        const QJsonValue c = doc.object().value(QStringLiteral("c"));
        if (!c.isArray() || c.toArray().size() < 4) return;
        const QJsonArray a = c.toArray();
        if (a.at(2).toDouble() != 1) return publish(std::nullopt);
        const qint64 id = qint64(a.at(3).toDouble());
        RemoteCursor cursor;
        cursor.x = int(a.at(0).toDouble());
        cursor.y = int(a.at(1).toDouble());
        const auto it = shapes_.constFind(id);
        if (it != shapes_.constEnd()) {
            cursor.image = it->image;
            cursor.hotX = it->hotX;
            cursor.hotY = it->hotY;
        }
        currentId_ = id;
        publish(cursor);
    }
}

}  // namespace quorvel
