// The host's pointer drawn over the remote picture, on a layer of its own: the item lies over
// the whole picture rectangle, but what it draws is one small textured rectangle, so a cursor move
// changes only that rectangle's place (the software renderer repaints the old and the new place;
// the shape is uploaded again only when it changes). It ignores the pointer.
//
// Without a cursor shape it draws a plain arrow of fixed size; with one, the shape scaled like
// the picture but kept between 0.6 and 2 times its size so it stays usable.
//
// Threads: properties on the UI thread; updatePaintNode() on the render thread while the UI thread
// is blocked.
#pragma once

#include <qqmlintegration.h>
#include <QImage>
#include <QPainterPath>
#include <QPointer>
#include <QQuickItem>
#include <QSize>
#include <optional>

namespace quorvel {

class RemoteCursorTracker;
struct RemoteCursor;

class RemoteCursorItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* tracker READ tracker WRITE setTracker NOTIFY trackerChanged)
    Q_PROPERTY(QSize frameSize READ frameSize WRITE setFrameSize NOTIFY frameSizeChanged)

public:
    static constexpr double kMinImageScale = 0.6;
    static constexpr double kMaxImageScale = 2.0;

    explicit RemoteCursorItem(QQuickItem* parent = nullptr);

    QObject* tracker() const;
    void setTracker(QObject* tracker);
    QSize frameSize() const { return frameSize_; }
    void setFrameSize(QSize size);

    // Where the cursor image goes inside a rectangle whose scale to the frame is s.
    static QRectF imageRect(const RemoteCursor& cursor, double s);
    // The arrow drawn when no shape is known, with its tip at (cx, cy).
    static QPainterPath arrowPath(double cx, double cy);

    // The arrow as an image whose pixel (1, 1) is the tip, at `ratio` device pixels per pixel.
    static QImage arrowImage(qreal ratio);

signals:
    void trackerChanged();
    void frameSizeChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;

private:
    QPointer<RemoteCursorTracker> tracker_;
    QMetaObject::Connection subscription_;
    QSize frameSize_;
    qint64 uploadedKey_ = 0;  // cache key of the image the node's texture holds
};

}  // namespace quorvel
