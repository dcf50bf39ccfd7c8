/*
 * Draws received annotation strokes over a frame. setService subscribes to one AnnotationService's
 * events, apply feeds each event into strokes_ with the elapsed clock time and starts the prune
 * timer, and tick drops expired strokes and stops the timer once none remain. paint scales stroke
 * points from frame coordinates to the item's size and fades each stroke by its opacity.
 */
#include "screens/annotation_overlay_item.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include "services/session_features/annotation_service.h"

namespace quorvel {

namespace {

const QColor kRedAccent(0xFF, 0x52, 0x52);
const QColor kYellow(0xFF, 0xEB, 0x3B);
// The widths and the arrow head length are applied after scaling, in item pixels, so they do not
// grow or shrink with the frame.
constexpr double kLineWidth = 4;
constexpr double kHighlightWidth = 18;
constexpr double kHeadLength = 16;

}  // namespace

AnnotationOverlayItem::AnnotationOverlayItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    // Accepting no buttons lets pointer presses pass to the items beneath the overlay.
    setAcceptedMouseButtons(Qt::NoButton);
    setAntialiasing(true);
    // One monotonic clock stamps insertions, prunes and paint-time opacity, so stroke ages are
    // measured on a single timeline.
    clock_.start();
    timer_.setInterval(kPruneIntervalMs);
    connect(&timer_, &QTimer::timeout, this, &AnnotationOverlayItem::tick);
}

QObject* AnnotationOverlayItem::service() const {
    return service_.data();
}

void AnnotationOverlayItem::setService(QObject* service) {
    auto* s = qobject_cast<AnnotationService*>(service);
    // An object that is not an AnnotationService casts to null, which clears the service.
    if (s == service_) return;
    // The old connection is dropped before the swap, so events from the previous service stop
    // arriving.
    disconnect(subscription_);
    service_ = s;
    if (s)
        subscription_ = connect(s, &AnnotationService::event, this, &AnnotationOverlayItem::apply);
    emit serviceChanged();
}

void AnnotationOverlayItem::setFrameSize(QSize size) {
    if (size == frameSize_) return;
    frameSize_ = size;
    emit frameSizeChanged();
    update();
}

void AnnotationOverlayItem::apply(const AnnotationEvent& event) {
    // Events that strokes_ reports as changing nothing cause no signal and no repaint.
    if (!strokes_.apply(event, clock_.elapsed())) return;
    // The timer runs only while strokes may remain; tick stops it once none are left.
    if (!timer_.isActive()) timer_.start();
    emit strokesChanged();
    update();
}

void AnnotationOverlayItem::tick() {
    // The item repaints on every tick even when nothing was pruned, so fading opacity keeps
    // advancing between events.
    if (strokes_.prune(clock_.elapsed())) emit strokesChanged();
    if (strokes_.empty()) timer_.stop();
    update();
}

void AnnotationOverlayItem::paint(QPainter* painter) {
    // A zero or negative frame size would divide by zero below, so nothing is drawn until a frame
    // size is set.
    if (frameSize_.width() <= 0 || frameSize_.height() <= 0) return;
    // A 1920x1080 frame in a 960x540 item gives sx = sy = 0.5, so the point (100, 200) is drawn at
    // (50, 100).
    const double sx = width() / frameSize_.width();
    const double sy = height() / frameSize_.height();
    const qint64 now = clock_.elapsed();
    painter->setRenderHint(QPainter::Antialiasing);
    for (const auto& stroke : strokes_.strokes()) {
        if (stroke.points.empty()) continue;
        const double a = AnnotationStrokes::opacity(stroke, now);
        if (a <= 0) continue;
        const auto scaled = [&](const QPointF& p) { return QPointF(p.x() * sx, p.y() * sy); };
        // Highlights draw every point as one wide yellow polyline at half the stroke's opacity;
        // the other shapes use only the first and last points.
        if (stroke.shape == AnnotationShape::highlight) {
            QColor c = kYellow;
            c.setAlphaF(float(a * 0.5));
            QPen pen(c, kHighlightWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            painter->setPen(pen);
            painter->setBrush(Qt::NoBrush);
            QPainterPath path(scaled(stroke.points.front()));
            for (size_t i = 1; i < stroke.points.size(); ++i) path.lineTo(scaled(stroke.points[i]));
            painter->drawPath(path);
            continue;
        }
        QColor c = kRedAccent;
        c.setAlphaF(float(a));
        painter->setPen(QPen(c, kLineWidth, Qt::SolidLine, Qt::RoundCap));
        painter->setBrush(Qt::NoBrush);
        const QPointF first = scaled(stroke.points.front());
        const QPointF last = scaled(stroke.points.back());
        if (stroke.shape == AnnotationShape::circle) {
            // The circle is centred on the first point, with its distance to the last point as the
            // radius.
            const double r = std::hypot(last.x() - first.x(), last.y() - first.y());
            painter->drawEllipse(first, r, r);
            continue;
        }
        painter->drawLine(first, last);
        const QPointF v = last - first;
        // Arrows shorter than one pixel get no head, because their direction angle carries no
        // meaning.
        if (std::hypot(v.x(), v.y()) < 1) continue;
        const double theta = std::atan2(v.y(), v.x());
        // The head is a filled triangle with its tip at the end point and two sides kHeadLength
        // long, each 0.4 radians off the reversed line direction.
        QPainterPath head(last);
        head.lineTo(last - QPointF(kHeadLength * std::cos(theta - 0.4),
                                   kHeadLength * std::sin(theta - 0.4)));
        head.lineTo(last - QPointF(kHeadLength * std::cos(theta + 0.4),
                                   kHeadLength * std::sin(theta + 0.4)));
        head.closeSubpath();
        painter->fillPath(head, c);
    }
}

}  // namespace quorvel
