// The host's pointer drawn over the remote picture, on a layer of its own: a cursor move
// repaints only this item, never the picture. Placed exactly over the picture rectangle; it
// ignores the pointer.
//
// Without a cursor shape it draws a plain arrow of fixed size; with one, the shape scaled like
// the picture but kept between 0.6 and 2 times its size so it stays usable.
//
// Threads: the UI thread (paint() runs there too for a painted item).
#pragma once

#include <qqmlintegration.h>
#include <QPainterPath>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QSize>
#include <optional>

namespace quorvel {

class RemoteCursorTracker;
struct RemoteCursor;

class RemoteCursorItem : public QQuickPaintedItem {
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

    void paint(QPainter* painter) override;

    // Where the cursor image goes inside a rectangle whose scale to the frame is s.
    static QRectF imageRect(const RemoteCursor& cursor, double s);
    // The arrow drawn when no shape is known, with its tip at (cx, cy).
    static QPainterPath arrowPath(double cx, double cy);

signals:
    void trackerChanged();
    void frameSizeChanged();

private:
    QPointer<RemoteCursorTracker> tracker_;
    QMetaObject::Connection subscription_;
    QSize frameSize_;
};

}  // namespace quorvel
