/*
 * Turns the host's cursor messages into the current RemoteCursor. Shape messages on control carry
 * an id, a hot spot and a base64 PNG, and fill a cache keyed by id. Position messages on fast pick
 * a cached shape by that id. Both paths end in publish, which stores the cursor and emits
 * cursorChanged only when something visible differs. currentId_ links the two paths, so a shape
 * that arrives after the position naming it still reaches the screen.
 */
#include "services/screen/remote_cursor_tracker.h"

#include "models/json_numbers.h"
#include "services/screen/media_link.h"

#include <QBuffer>
#include <QImageReader>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace quorvel {

RemoteCursorTracker::RemoteCursorTracker(MediaLink* link, QObject* parent)
    : QObject(parent), link_(link) {
    // Kept so dispose can cut exactly this connection and leave the link usable by others.
    subscription_ = connect(link, &MediaLink::textMessage, this, &RemoteCursorTracker::onText);
}

RemoteCursorTracker::RemoteCursorTracker(WebRtcPeer* peer, QObject* parent)
    : RemoteCursorTracker(new PeerMediaLink(peer), parent) {
    // The link built by the delegating constructor is owned here, so it is deleted with the
    // tracker.
    ownedLink_.reset(link_);
}

RemoteCursorTracker::~RemoteCursorTracker() {
    dispose();
}

void RemoteCursorTracker::dispose() {
    if (disposed_) return;
    disposed_ = true;
    disconnect(subscription_);
    // Clears without emitting cursorChanged; cursor() reads as none afterwards.
    shapes_.clear();
    order_.clear();
    cursor_.reset();
}

void RemoteCursorTracker::publish(std::optional<RemoteCursor> cursor) {
    // The host repeats an unchanged position now and then; repeating it to the screen would
    // repaint the picture for nothing. Shapes compare by their pixel data's identity (a shape
    // that arrives again is a new image and is shown).
    const bool same = cursor_.has_value() == cursor.has_value() &&
                      (!cursor || (cursor_->x == cursor->x && cursor_->y == cursor->y &&
                                   cursor_->hotX == cursor->hotX && cursor_->hotY == cursor->hotY &&
                                   cursor_->image.cacheKey() == cursor->image.cacheKey()));
    if (same) return;
    cursor_ = std::move(cursor);
    Q_EMIT cursorChanged();
}

namespace {

// A shape as the host's own cursor query can deliver it; bigger pictures are refused before
// they are decoded (a forged one could otherwise take hundreds of megabytes each).
QImage decodeShape(const QByteArray& png) {
    QBuffer buffer;
    buffer.setData(png);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    const QSize size = reader.size();  // reads the header only
    if (!size.isValid() || size.isEmpty() || size.width() > RemoteCursorTracker::kMaxShapeSide ||
        size.height() > RemoteCursorTracker::kMaxShapeSide)
        return {};
    return reader.read();
}

}  // namespace

void RemoteCursorTracker::onText(SessionChannel channel, const QString& text) {
    if (disposed_) return;
    if (channel == SessionChannel::control) {
        if (!text.contains(QLatin1String("\"cs\""))) return;  // cheap filter for other traffic
        if (text.size() > kMaxShapeMessage) return;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        if (!doc.isObject()) return;
        const QJsonObject obj = doc.object();
        const QJsonValue idValue = obj.value(QStringLiteral("cs"));
        const std::optional<qint64> id =
            idValue.isDouble() ? truncatedInt64(idValue.toDouble()) : std::nullopt;
        const std::optional<int> hotX = truncatedInt(obj.value(QStringLiteral("hx")).toDouble());
        const std::optional<int> hotY = truncatedInt(obj.value(QStringLiteral("hy")).toDouble());
        if (!id || !hotX || !hotY) return;
        const QByteArray png =
            QByteArray::fromBase64(obj.value(QStringLiteral("png")).toString().toLatin1(),
                                   QByteArray::AbortOnBase64DecodingErrors);
        // Catches both a missing png key and malformed base64, which the abort option turns into
        // an empty array.
        if (png.isEmpty()) return;
        const QImage image = decodeShape(png);
        if (image.isNull()) return;
        // Removing first makes a resent id count as newest, so it is evicted last.
        shapes_.remove(*id);
        order_.removeAll(*id);
        // Trims before appending: with 64 or 65 ids already stored, the list ends at 65 after the
        // append.
        if (order_.size() > kCacheLimit) shapes_.remove(order_.takeFirst());
        Shape shape{*hotX, *hotY, image};
        shapes_.insert(*id, shape);
        order_.append(*id);
        // A new picture for the shape now on screen is shown at once, at the same position.
        if (cursor_ && currentId_ == *id) {
            RemoteCursor updated = *cursor_;
            updated.image = shape.image;
            updated.hotX = shape.hotX;
            updated.hotY = shape.hotY;
            publish(updated);
        }
    } else if (channel == SessionChannel::fast) {
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
        if (!doc.isObject()) return;
        const QJsonValue c = doc.object().value(QStringLiteral("c"));
        if (!c.isArray() || c.toArray().size() < 4) return;
        const QJsonArray a = c.toArray();
        // The third element is the visibility flag: [x, y, 0, id] hides the pointer, and only
        // exactly 1 shows it.
        if (a.at(2).toDouble() != 1) return publish(std::nullopt);
        const std::optional<int> x = truncatedInt(a.at(0).toDouble());
        const std::optional<int> y = truncatedInt(a.at(1).toDouble());
        const std::optional<qint64> id = truncatedInt64(a.at(3).toDouble());
        if (!x || !y || !id) return;
        RemoteCursor cursor;
        cursor.x = *x;
        cursor.y = *y;
        // An unknown id still moves the pointer, with a null image and hot spot (0, 0) until its
        // shape arrives.
        const auto it = shapes_.constFind(*id);
        if (it != shapes_.constEnd()) {
            cursor.image = it->image;
            cursor.hotX = it->hotX;
            cursor.hotY = it->hotY;
        }
        // Recorded even without a cached shape, so the shape message for it can fill the cursor in
        // later.
        currentId_ = *id;
        publish(cursor);
    }
}

}  // namespace quorvel
