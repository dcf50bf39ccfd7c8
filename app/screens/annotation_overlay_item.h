// The drawings of annotations over a picture: on the controller over the host's picture, on the
// host over its own session body. It draws what the annotation service publishes (own and
// received events), scaled from frame pixels to its size; strokes fade out over 4 seconds after
// their pen is lifted. It ignores the pointer.
//
// Threads: the UI thread (paint() runs there too for a painted item).
#pragma once

#include <qqmlintegration.h>
#include <QElapsedTimer>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QSize>
#include <QTimer>

#include "models/annotation_strokes.h"

namespace quorvel {

class AnnotationService;
struct AnnotationEvent;

class AnnotationOverlayItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(AnnotationOverlay)
    Q_PROPERTY(QObject* service READ service WRITE setService NOTIFY serviceChanged)
    Q_PROPERTY(QSize frameSize READ frameSize WRITE setFrameSize NOTIFY frameSizeChanged)
    Q_PROPERTY(int strokeCount READ strokeCount NOTIFY strokesChanged)

public:
    static constexpr int kPruneIntervalMs = 200;

    explicit AnnotationOverlayItem(QQuickItem* parent = nullptr);

    QObject* service() const;
    void setService(QObject* service);
    QSize frameSize() const { return frameSize_; }
    void setFrameSize(QSize size);
    int strokeCount() const { return int(strokes_.strokes().size()); }
    const AnnotationStrokes& strokes() const { return strokes_; }

    // Applies one event as the service would publish it (tests, previews).
    void apply(const AnnotationEvent& event);

    void paint(QPainter* painter) override;

signals:
    void serviceChanged();
    void frameSizeChanged();
    void strokesChanged();

private:
    void tick();

    QPointer<AnnotationService> service_;
    QMetaObject::Connection subscription_;
    QSize frameSize_;
    AnnotationStrokes strokes_;
    QElapsedTimer clock_;
    QTimer timer_;
};

}  // namespace quorvel
