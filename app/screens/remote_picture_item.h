#pragma once

// Shows a FrameCompositor's picture, scaled to fit the item with its aspect ratio kept. The
// picture is cut into tiles of its own textures; when a new picture arrives only the tiles that
// it changed are uploaded again (a keyframe or a size change uploads all of them).
//
// It also gives the compositor its presentation hooks: the window counts as producing frames
// while it is visible and not minimised, and retired pictures are released after the next
// frame is swapped.
//
// Threads: properties on the UI thread; updatePaintNode() on the render thread while the UI
// thread is blocked (the usual Qt Quick contract).

#include <QImage>
#include <QPointer>
#include <QQuickItem>
#include <QRegion>

namespace quorvel {

class FrameCompositor;

class RemotePictureItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* compositor READ compositor WRITE setCompositor NOTIFY compositorChanged)
    Q_PROPERTY(QSize pictureSize READ pictureSize NOTIFY pictureSizeChanged)
    Q_PROPERTY(QRectF pictureRect READ pictureRect NOTIFY pictureRectChanged)
public:
    static constexpr int kTileSize = 256;

    explicit RemotePictureItem(QQuickItem* parent = nullptr);
    ~RemotePictureItem() override;

    QObject* compositor() const;
    void setCompositor(QObject* compositor);
    QSize pictureSize() const { return image_.size(); }
    // Where the picture is drawn inside the item (item coordinates).
    QRectF pictureRect() const;
    // Tiles uploaded so far (diagnostics and tests).
    int uploadedTiles() const { return uploadedTiles_; }

Q_SIGNALS:
    void compositorChanged();
    void pictureSizeChanged();
    void pictureRectChanged();

protected:
    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void onImageChanged(const QRegion& changed);
    void installHooks();

    QPointer<FrameCompositor> compositor_;
    QMetaObject::Connection subscription_;
    QImage image_;
    QRegion dirty_;
    bool rebuild_ = true;
    bool geometryDirty_ = true;
    int uploadedTiles_ = 0;
};

}  // namespace quorvel
