#pragma once

// The strokes a drawing view shows, built from annotation events: insertion-ordered by stroke id,
// each with its shape, its points (frame pixels, in arrival order) and the time its pen was
// lifted. Pure: times are passed in (milliseconds of any steady clock).
//
// The other device decides how many events arrive, so everything kept is bounded: points per
// stroke, and strokes at once (the oldest goes when a new one would pass the limit).

#include <QList>
#include <QPointF>
#include <QString>

#include <optional>
#include <vector>

#include "models/annotation_event.h"

namespace quorvel {

class AnnotationStrokes {
public:
    struct Stroke {
        QString id;
        AnnotationShape shape = AnnotationShape::arrow;
        std::vector<QPointF> points;
        std::optional<qint64> endedAtMs;
    };

    static constexpr qint64 kFadeMs = 4000;
    static constexpr int kMaxStrokes = 256;

    // Applies one event; true when what is shown changed.
    bool apply(const AnnotationEvent& event, qint64 nowMs);
    // Removes strokes that ended more than kFadeMs ago; true when any went.
    bool prune(qint64 nowMs);
    // 1 while drawn, fading to 0 over kFadeMs after the end, clamped to 0..1.
    static double opacity(const Stroke& stroke, qint64 nowMs);

    const std::vector<Stroke>& strokes() const { return strokes_; }
    bool empty() const { return strokes_.empty(); }

private:
    Stroke* find(const QString& id);

    std::vector<Stroke> strokes_;  // in the order they started
};

}  // namespace quorvel
