#include "screens/remote_cursor_item.h"

#include <QPainter>
#include <algorithm>

#include "services/screen/remote_cursor_tracker.h"

namespace quorvel {

RemoteCursorItem::RemoteCursorItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    // Repainted on every change of its own size, like the frame size.
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

QObject* RemoteCursorItem::tracker() const {
    return tracker_.data();
}

void RemoteCursorItem::setTracker(QObject* object) {
    auto* tracker = qobject_cast<RemoteCursorTracker*>(object);
    if (tracker == tracker_) return;
    disconnect(subscription_);
    tracker_ = tracker;
    if (tracker_)
        subscription_ =
            connect(tracker_, &RemoteCursorTracker::cursorChanged, this, [this] { update(); });
    emit trackerChanged();
    update();
}

void RemoteCursorItem::setFrameSize(QSize size) {
    if (size == frameSize_) return;
    frameSize_ = size;
    emit frameSizeChanged();
    update();
}

QRectF RemoteCursorItem::imageRect(const RemoteCursor& cursor, double s) {
    const double k = std::clamp(s, kMinImageScale, kMaxImageScale);
    const double cx = cursor.x * s;
    const double cy = cursor.y * s;
    return QRectF(cx - cursor.hotX * k, cy - cursor.hotY * k, cursor.image.width() * k,
                  cursor.image.height() * k);
}

QPainterPath RemoteCursorItem::arrowPath(double cx, double cy) {
    QPainterPath path(QPointF(cx, cy));
    path.lineTo(cx, cy + 16);
    path.lineTo(cx + 4.5, cy + 12);
    path.lineTo(cx + 11, cy + 12);
    path.closeSubpath();
    return path;
}

void RemoteCursorItem::paint(QPainter* painter) {
    if (!tracker_ || !tracker_->cursor() || frameSize_.width() <= 0) return;
    const RemoteCursor& cursor = *tracker_->cursor();
    const double s = width() / frameSize_.width();
    if (cursor.image.isNull()) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(Qt::white);
        painter->setPen(QPen(Qt::black, 1));
        painter->drawPath(arrowPath(cursor.x * s, cursor.y * s));
        return;
    }
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->drawImage(imageRect(cursor, s), cursor.image);
}

}  // namespace quorvel
