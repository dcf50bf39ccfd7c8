/*
 * Draws the remote pointer as a single scene-graph image node inside an item that covers the whole
 * picture. The setters and the tracker's cursorChanged signal only schedule update().
 * updatePaintNode() reads the cursor, scales its position by item width over frame width, and
 * draws either the cursor's own image or a cached arrow. uploadedKey_ remembers which image the
 * texture holds, so a pure move only changes the node's rectangle.
 */
#include "screens/remote_cursor_item.h"

#include <QPainter>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QtMath>
#include <algorithm>

#include "services/screen/remote_cursor_tracker.h"

namespace quorvel {

RemoteCursorItem::RemoteCursorItem(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
    setAcceptedMouseButtons(Qt::NoButton);
    setAcceptHoverEvents(false);
    // Placed anew on every change of its own size, like the frame size.
    connect(this, &QQuickItem::widthChanged, this, [this] { update(); });
    connect(this, &QQuickItem::heightChanged, this, [this] { update(); });
}

QObject* RemoteCursorItem::tracker() const {
    return tracker_.data();
}

void RemoteCursorItem::setTracker(QObject* object) {
    // An object that is not a tracker becomes null, which clears the tracker.
    auto* tracker = qobject_cast<RemoteCursorTracker*>(object);
    if (tracker == tracker_) return;
    // The old tracker's changes must stop repainting this item; disconnecting an empty connection
    // does nothing.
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
    // The position uses the unclamped s, but the size and hotspot use the clamped k. Example: s =
    // 0.5, a cursor at (400, 300) with hotspot (4, 4) and a 32×32 image: k = 0.6, and the rect is
    // (197.6, 147.6, 19.2, 19.2).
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

QImage RemoteCursorItem::arrowImage(qreal ratio) {
    const QRectF bounds = arrowPath(1, 1).boundingRect();
    // The path from (1, 1) reaches (12, 17); one more pixel leaves room for the pen, so the image
    // is 13×18 logical, which is 26×36 pixels at ratio 2.
    QImage image(qCeil((bounds.right() + 1) * ratio), qCeil((bounds.bottom() + 1) * ratio),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(ratio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::white);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawPath(arrowPath(1, 1));
    return image;
}

QSGNode* RemoteCursorItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    QQuickWindow* w = window();
    // With nothing to place, the node goes away and the key is cleared, so a later node uploads
    // its texture anew.
    if (!w || !tracker_ || !tracker_->cursor() || frameSize_.width() <= 0 || width() <= 0) {
        delete old;
        uploadedKey_ = 0;
        return nullptr;
    }
    const RemoteCursor& cursor = *tracker_->cursor();
    // Example: a 960-wide item over a 1920-wide frame gives s = 0.5.
    const double s = width() / frameSize_.width();
    QImage image;
    QRectF rect;
    if (cursor.image.isNull()) {
        // Made once per window ratio: its cache key then stays, and so does the texture.
        static thread_local QImage arrow;
        // updatePaintNode() runs on the render thread, so each thread keeps its own arrow, made
        // again when the window's ratio changes.
        if (arrow.isNull() || arrow.devicePixelRatio() != w->effectiveDevicePixelRatio())
            arrow = arrowImage(w->effectiveDevicePixelRatio());
        image = arrow;
        const QSizeF logical = arrow.deviceIndependentSize();
        // The arrow's tip sits at pixel (1, 1), so shifting by 1 puts the tip on the cursor
        // position.
        rect = QRectF(cursor.x * s - 1, cursor.y * s - 1, logical.width(), logical.height());
    } else {
        image = cursor.image;
        rect = imageRect(cursor, s);
    }
    auto* node = static_cast<QSGImageNode*>(old);
    if (!node) {
        // A new node has no texture yet, so the key is reset to force an upload.
        uploadedKey_ = 0;
        node = w->createImageNode();
        node->setOwnsTexture(true);
        node->setFiltering(QSGTexture::Linear);
    }
    // An unchanged image keeps its cache key, so only a new shape or a new arrow ratio creates a
    // texture.
    if (image.cacheKey() != uploadedKey_) {
        node->setTexture(w->createTextureFromImage(image));
        node->setSourceRect(QRectF(QPointF(0, 0), image.size()));
        uploadedKey_ = image.cacheKey();
    }
    node->setRect(rect);
    return node;
}

}  // namespace quorvel
