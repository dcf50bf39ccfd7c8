#pragma once

// Shows a FrameCompositor's picture, scaled to fit the item with its aspect ratio kept. The
// picture is cut into tiles of its own textures; when a new picture arrives only the tiles that
// it changed are uploaded again (a keyframe or a size change uploads all of them). The picture's
// pixels are read from the compositor while the UI thread waits for the render thread, so the
// compositor can paint its picture in place.
//
// It also gives the compositor its presentation hooks: the window counts as producing frames
// while it is visible and not minimised, and retired pictures are released after the next
// frame is swapped.
//
// Threads: properties on the UI thread; updatePaintNode() on the render thread while the UI
// thread is blocked (the usual Qt Quick contract).

#include <QImage>
#include <QList>
#include <QPointer>
#include <QQuickItem>
#include <QRegion>

class QQuickWindow;

namespace quorvel {

class FrameCompositor;

class RemotePictureItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* compositor READ compositor WRITE setCompositor NOTIFY compositorChanged)
    Q_PROPERTY(QSize pictureSize READ pictureSize NOTIFY pictureSizeChanged)
    Q_PROPERTY(QRectF pictureRect READ pictureRect NOTIFY pictureRectChanged)
    // On the host: the picture is this device's own screen, so the part of it under this
    // window is kept still (see FrameCompositor::setHeldRegion).
    Q_PROPERTY(bool holdsOwnWindow READ holdsOwnWindow WRITE setHoldsOwnWindow NOTIFY
                   holdsOwnWindowChanged)
    // False: the picture is fitted into the item (aspect ratio kept, centred). True: drawn at
    // its actual size (one picture pixel per device pixel), centred when it is smaller than the
    // item, else from the item's top-left; implicitWidth/Height are then that size, for a
    // scrolling parent.
    Q_PROPERTY(bool actualSize READ actualSize WRITE setActualSize NOTIFY actualSizeChanged)
    // Frames the window has swapped since this item was shown (for tests: an idle session
    // swaps none).
    Q_PROPERTY(int windowFrames READ windowFrames NOTIFY windowFramesChanged)
public:
    static constexpr int kTileSize = 256;

    explicit RemotePictureItem(QQuickItem* parent = nullptr);
    ~RemotePictureItem() override;

    QObject* compositor() const;
    void setCompositor(QObject* compositor);
    QSize pictureSize() const { return pictureSize_; }
    bool actualSize() const { return actualSize_; }
    void setActualSize(bool actual);
    // Where a picture of `picture` device pixels is drawn in a space of `space` logical pixels
    // with `ratio` device pixels per logical pixel.
    static QRectF placePicture(QSizeF space, QSize picture, bool actualSize, qreal ratio);
    bool holdsOwnWindow() const { return holdsOwnWindow_; }
    void setHoldsOwnWindow(bool hold);
    int windowFrames() const { return windowFrames_; }
    // Where the picture is drawn inside the item (item coordinates).
    QRectF pictureRect() const;
    // Tiles uploaded so far (diagnostics and tests).
    int uploadedTiles() const { return uploadedTiles_; }

Q_SIGNALS:
    void compositorChanged();
    void pictureSizeChanged();
    void pictureRectChanged();
    void holdsOwnWindowChanged();
    void actualSizeChanged();
    void windowFramesChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    void itemChange(ItemChange change, const ItemChangeData& value) override;

private:
    void onImageChanged(const QRegion& changed);
    void installHooks();
    void updateHeldRegion();
    void watchWindow(QQuickWindow* window);
    void updateImplicitSize();

    QPointer<FrameCompositor> compositor_;
    QMetaObject::Connection subscription_;
    QSize pictureSize_;
    QRegion dirty_;
    bool holdsOwnWindow_ = false;
    bool actualSize_ = false;
    int windowFrames_ = 0;
    QList<QMetaObject::Connection> windowConnections_;
    bool rebuild_ = true;
    bool geometryDirty_ = true;
    int uploadedTiles_ = 0;
};

}  // namespace quorvel
