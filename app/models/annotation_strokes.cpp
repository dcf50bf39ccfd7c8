/*
 * Keeps the bounded list of strokes a view draws. apply folds in one annotation event, prune drops
 * strokes whose fade has run out, and opacity gives each stroke's fade on the same time base.
 */
#include "models/annotation_strokes.h"

#include <algorithm>

namespace quorvel {

// Linear search. The pointer is only good until the next insertion or erase in strokes_.
AnnotationStrokes::Stroke* AnnotationStrokes::find(const QString& id) {
    for (Stroke& s : strokes_)
        if (s.id == id) return &s;
    return nullptr;
}

bool AnnotationStrokes::apply(const AnnotationEvent& e, qint64 nowMs) {
    switch (e.type) {
        case AnnotationEventType::start: {
            // A start replaces a stroke of the same id in its place.
            Stroke fresh{e.strokeId, e.shape, {QPointF(e.x, e.y)}, std::nullopt};
            // Restarting an existing id keeps its place in the drawing order and drops its old
            // points and end time.
            if (Stroke* s = find(e.strokeId)) {
                *s = std::move(fresh);
                return true;
            }
            // At 256 strokes, the one started first is dropped before the new one is added.
            if (static_cast<int>(strokes_.size()) >= kMaxStrokes) strokes_.erase(strokes_.begin());
            strokes_.push_back(std::move(fresh));
            return true;
        }
        case AnnotationEventType::point: {
            Stroke* s = find(e.strokeId);
            // Points for an unknown id or a full stroke are ignored and report no change.
            if (!s || static_cast<int>(s->points.size()) >= AnnotationEvent::kMaxStrokePoints)
                return false;
            s->points.emplace_back(e.x, e.y);
            return true;
        }
        case AnnotationEventType::end: {
            Stroke* s = find(e.strokeId);
            if (!s) return false;
            // A repeated end moves the fade start to the later time.
            s->endedAtMs = nowMs;
            return true;
        }
        case AnnotationEventType::clear: {
            const bool had = !strokes_.empty();
            strokes_.clear();
            return had;
        }
    }
    return false;
}

bool AnnotationStrokes::prune(qint64 nowMs) {
    const auto before = strokes_.size();
    strokes_.erase(std::remove_if(strokes_.begin(), strokes_.end(),
                                  [&](const Stroke& s) {
                                      // The comparison is strict, so a stroke that ended exactly
                                      // 4000 ms ago survives this call.
                                      return s.endedAtMs && nowMs - *s.endedAtMs > kFadeMs;
                                  }),
                   strokes_.end());
    return strokes_.size() != before;
}

double AnnotationStrokes::opacity(const Stroke& s, qint64 nowMs) {
    if (!s.endedAtMs) return 1.0;
    // A stroke that ended 1000 ms ago gives 1 - 1000/4000 = 0.75. A clock reading before the end
    // clamps to 1.
    return std::clamp(1.0 - double(nowMs - *s.endedAtMs) / double(kFadeMs), 0.0, 1.0);
}

}  // namespace quorvel
