#include "screens/remote_picture_item.h"
#include "services/screen/frame_trace.h"

#include "services/screen/frame_compositor.h"

#include <QQuickWindow>
#include <QSGSimpleTextureNode>
#include <QScreen>
#include <QtMath>

#include <cmath>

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
    pictureSize_ = compositor_ ? compositor_->currentImage().size() : QSize();
    rebuild_ = true;
    if (compositor_) {
        subscription_ = connect(compositor_, &FrameCompositor::imageChanged, this,
                                &RemotePictureItem::onImageChanged);
        installHooks();
        updateHeldRegion();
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
            // Not whether the window system calls the window exposed: that turned off and on
            // again for a window nobody covered, and each return asked the host for a whole new
            // picture of a screen that had not changed.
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
    const QSize next = compositor_ ? compositor_->currentImage().size() : QSize();
    const bool sizeChanged = next != pictureSize_;
    pictureSize_ = next;
    if (sizeChanged) {
        rebuild_ = true;
        geometryDirty_ = true;
        Q_EMIT pictureSizeChanged();
        Q_EMIT pictureRectChanged();
        updateImplicitSize();
        updateHeldRegion();
    } else {
        dirty_ += changed;
    }
    update();
}

QRectF RemotePictureItem::placePicture(QSizeF space, QSize picture, bool actual, qreal ratio) {
    if (picture.isEmpty() || space.width() <= 0 || space.height() <= 0 || ratio <= 0) return {};
    QSizeF size;
    if (actual) {
        size = QSizeF(picture.width() / ratio, picture.height() / ratio);
    } else {
        const qreal scale =
            std::min(space.width() / picture.width(), space.height() / picture.height());
        size = QSizeF(picture.width() * scale, picture.height() * scale);
    }
    return QRectF(QPointF(std::max(0.0, (space.width() - size.width()) / 2),
                          std::max(0.0, (space.height() - size.height()) / 2)),
                  size);
}

QRectF RemotePictureItem::pictureRect() const {
    const qreal ratio = window() ? window()->devicePixelRatio() : 1.0;
    return placePicture(size(), pictureSize_, actualSize_, ratio);
}

void RemotePictureItem::setActualSize(bool actual) {
    if (actual == actualSize_) return;
    actualSize_ = actual;
    geometryDirty_ = true;
    updateImplicitSize();
    Q_EMIT actualSizeChanged();
    Q_EMIT pictureRectChanged();
    update();
}

void RemotePictureItem::updateImplicitSize() {
    const qreal ratio = window() ? window()->devicePixelRatio() : 1.0;
    if (actualSize_ && !pictureSize_.isEmpty())
        setImplicitSize(pictureSize_.width() / ratio, pictureSize_.height() / ratio);
    else
        setImplicitSize(0, 0);
}

void RemotePictureItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    geometryDirty_ = true;
    Q_EMIT pictureRectChanged();
    update();
}

void RemotePictureItem::setHoldsOwnWindow(bool hold) {
    if (hold == holdsOwnWindow_) return;
    holdsOwnWindow_ = hold;
    updateHeldRegion();
    Q_EMIT holdsOwnWindowChanged();
}

void RemotePictureItem::itemChange(ItemChange change, const ItemChangeData& value) {
    QQuickItem::itemChange(change, value);
    if (change == ItemSceneChange) watchWindow(value.window);
}

void RemotePictureItem::watchWindow(QQuickWindow* w) {
    for (const auto& c : std::as_const(windowConnections_)) disconnect(c);
    windowConnections_.clear();
    if (!w) return;
    // Direct: marks the moment the frame was presented, on the render thread; the count is
    // queued to this item's thread.
    if (frame_trace::enabled())
        windowConnections_.append(connect(
            w, &QQuickWindow::frameSwapped, this,
            [] { frame_trace::mark(frame_trace::Stage::swapped); }, Qt::DirectConnection));
    windowConnections_.append(connect(w, &QQuickWindow::frameSwapped, this, [this] {
        if (compositor_) compositor_->presentationResumed();
        ++windowFrames_;
        Q_EMIT windowFramesChanged();
    }));
    for (auto signal :
         {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged})
        windowConnections_.append(connect(w, signal, this, [this] { updateHeldRegion(); }));
    windowConnections_.append(
        connect(w, &QWindow::screenChanged, this, [this] { updateHeldRegion(); }));
    updateHeldRegion();
}

void RemotePictureItem::updateHeldRegion() {
    if (!compositor_) return;
    QRegion held;
    const QQuickWindow* w = window();
    if (holdsOwnWindow_ && w && w->screen() && !pictureSize_.isEmpty()) {
        // The picture is the shared monitor in device pixels. The window's own monitor is taken
        // for it when their sizes agree; on another monitor the window is not in the picture.
        const QScreen* screen = w->screen();
        const qreal ratio = w->devicePixelRatio();
        const QRect monitor = screen->geometry();
        if (QSize(qRound(monitor.width() * ratio), qRound(monitor.height() * ratio)) ==
            pictureSize_) {
            const QRect frame = w->frameGeometry().translated(-monitor.topLeft());
            held = QRegion(QRect(qFloor(frame.x() * ratio), qFloor(frame.y() * ratio),
                                 qCeil(frame.width() * ratio), qCeil(frame.height() * ratio)))
                       .intersected(QRect(QPoint(0, 0), pictureSize_));
        }
    }
    compositor_->setHeldRegion(held);
}

QSGNode* RemotePictureItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
    // Read while the UI thread waits: the compositor paints this picture in place between frames.
    const QImage& image = compositor_ ? compositor_->currentImage() : QImage();
    if (image.isNull() || image.size() != pictureSize_ || !window()) {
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
    const int cols = (image.width() + kTileSize - 1) / kTileSize;
    const int rows = (image.height() + kTileSize - 1) / kTileSize;
    const QRectF target = pictureRect();
    const qreal scale = image.width() ? target.width() / image.width() : 1;
    const qreal ratio = window()->devicePixelRatio();
    const auto snap = [ratio](qreal logical) { return std::round(logical * ratio) / ratio; };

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
        const QRect clipped = tile.intersected(image.rect());
        if (rebuild_ || dirty_.intersects(clipped)) {
            // Only this tile's pixels are copied and uploaded; the texture needs a copy of its
            // own because uploading happens after the UI thread runs again.
            node->setTexture(window()->createTextureFromImage(image.copy(clipped)));
            ++uploadedTiles_;
        }
        if (rebuild_ || geometryDirty_) {
            // One picture pixel per device pixel: sampled exactly, not blurred.
            const bool exact = qFuzzyCompare(scale * ratio, 1.0);
            node->setFiltering(exact ? QSGTexture::Nearest : QSGTexture::Linear);
            // Tile edges on whole device pixels, each shared with the neighbour's: a scaled
            // picture shows no seams of the page between tiles, an unscaled one no half-pixel
            // blur.
            const qreal left = snap(target.x() + clipped.x() * scale);
            const qreal top = snap(target.y() + clipped.y() * scale);
            const qreal right = snap(target.x() + (clipped.x() + clipped.width()) * scale);
            const qreal bottom = snap(target.y() + (clipped.y() + clipped.height()) * scale);
            node->setRect(QRectF(left, top, right - left, bottom - top));
        }
    }
    if (rebuild_ || !dirty_.isEmpty()) frame_trace::mark(frame_trace::Stage::uploaded);
    rebuild_ = false;
    geometryDirty_ = false;
    dirty_ = QRegion();
    return root;
}

}  // namespace quorvel
