#include "screens/remote_picture_item.h"

#include "services/screen/frame_compositor.h"

#include <QQuickWindow>
#include <QSGSimpleTextureNode>

namespace quorvel {

RemotePictureItem::RemotePictureItem(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
}

RemotePictureItem::~RemotePictureItem() {
    if (compositor_) compositor_->setPresentationHooks({}, {});
}

QObject* RemotePictureItem::compositor() const {
    return compositor_.data();
}

void RemotePictureItem::setCompositor(QObject* object) {
    auto* compositor = qobject_cast<FrameCompositor*>(object);
    if (compositor == compositor_) return;
    disconnect(subscription_);
    if (compositor_) compositor_->setPresentationHooks({}, {});
    compositor_ = compositor;
    image_ = compositor_ ? compositor_->currentImage() : QImage();
    rebuild_ = true;
    if (compositor_) {
        subscription_ = connect(compositor_, &FrameCompositor::imageChanged, this,
                                &RemotePictureItem::onImageChanged);
        installHooks();
    }
    Q_EMIT compositorChanged();
    Q_EMIT pictureSizeChanged();
    Q_EMIT pictureRectChanged();
    update();
}

void RemotePictureItem::installHooks() {
    QPointer<RemotePictureItem> self(this);
    compositor_->setPresentationHooks(
        [self] {
            if (!self || !self->window()) return true;  // not shown yet: keep decoding
            const QQuickWindow* w = self->window();
            return w->isVisible() && w->visibility() != QWindow::Minimized &&
                   w->visibility() != QWindow::Hidden;
        },
        [self](std::function<void()> done) {
            if (!self || !self->window()) {
                done();
                return;
            }
            QQuickWindow* w = self->window();
            // frameSwapped fires on the render thread; the context object queues the call
            // onto the UI thread.
            connect(
                w, &QQuickWindow::frameSwapped, self, [done] { done(); }, Qt::SingleShotConnection);
            w->update();
        });
}

void RemotePictureItem::onImageChanged(const QRegion& changed) {
    const QImage next = compositor_ ? compositor_->currentImage() : QImage();
    const bool sizeChanged = next.size() != image_.size();
    image_ = next;
    if (sizeChanged) {
        rebuild_ = true;
        geometryDirty_ = true;
        Q_EMIT pictureSizeChanged();
        Q_EMIT pictureRectChanged();
    } else {
        dirty_ += changed;
    }
    update();
}

QRectF RemotePictureItem::pictureRect() const {
    if (image_.isNull() || width() <= 0 || height() <= 0) return {};
    const qreal scale = std::min(width() / image_.width(), height() / image_.height());
    const QSizeF size(image_.width() * scale, image_.height() * scale);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
}

void RemotePictureItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    geometryDirty_ = true;
    Q_EMIT pictureRectChanged();
    update();
}

QSGNode* RemotePictureItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    if (image_.isNull() || !window()) {
        delete old;
        rebuild_ = true;
        return nullptr;
    }
    auto* root = old ? old : new QSGNode;
    if (rebuild_) {
        while (QSGNode* child = root->firstChild()) {
            root->removeChildNode(child);
            delete child;
        }
    }
    const int cols = (image_.width() + kTileSize - 1) / kTileSize;
    const int rows = (image_.height() + kTileSize - 1) / kTileSize;
    const QRectF target = pictureRect();
    const qreal scale = image_.width() ? target.width() / image_.width() : 1;

    if (rebuild_) {
        for (int i = 0; i < cols * rows; ++i) {
            auto* node = new QSGSimpleTextureNode;
            node->setOwnsTexture(true);
            node->setFiltering(QSGTexture::Linear);
            root->appendChildNode(node);
        }
    }
    int index = 0;
    for (QSGNode* child = root->firstChild(); child; child = child->nextSibling(), ++index) {
        auto* node = static_cast<QSGSimpleTextureNode*>(child);
        const QRect tile(index % cols * kTileSize, index / cols * kTileSize, kTileSize, kTileSize);
        const QRect clipped = tile.intersected(image_.rect());
        if (rebuild_ || dirty_.intersects(clipped)) {
            // Only this tile's pixels are copied and uploaded.
            node->setTexture(window()->createTextureFromImage(image_.copy(clipped)));
            ++uploadedTiles_;
        }
        if (rebuild_ || geometryDirty_) {
            node->setRect(QRectF(target.x() + clipped.x() * scale, target.y() + clipped.y() * scale,
                                 clipped.width() * scale, clipped.height() * scale));
        }
    }
    rebuild_ = false;
    geometryDirty_ = false;
    dirty_ = QRegion();
    return root;
}

}  // namespace quorvel
