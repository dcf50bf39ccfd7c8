// A sequence of text messages on the "annotation" channel as the host reads them: each record is
// one message; the accepted events build the drawing view's strokes and, with the key a host
// files them under, the native overlay's strokes, which are then painted on a small canvas.
#include <QCryptographicHash>

#include <cmath>
#include <cstring>

#include "models/annotation_event.h"
#include "models/annotation_strokes.h"
#include "overlay_raster.h"
#include "overlay_state.h"
#include "support/records.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::RecordReader reader(data, size);
    AnnotationStrokes strokes;
    native::OverlayState overlay;
    overlay.setRect(native::OverlayRect{0, 0, 64, 48});
    qint64 now = 0;
    uint32_t tick = 1;
    while (auto record = reader.next()) {
        now += record->tag;  // the tag moves the clock: fading and pruning get exercised too
        tick += record->tag * 40u;
        const auto event = AnnotationEvent::fromJson(record->bytes);
        if (!event) continue;
        FUZZ_CHECK(std::isfinite(event->x) && std::isfinite(event->y));
        FUZZ_CHECK(std::fabs(event->x) <= AnnotationEvent::kMaxCoordinate);
        FUZZ_CHECK(event->strokeId.size() <= AnnotationEvent::kMaxStrokeIdLength);
        FUZZ_CHECK(AnnotationEvent::fromJson(event->toJson()) == event);
        strokes.apply(*event, now);
        strokes.prune(now);
        const QByteArray digest =
            QCryptographicHash::hash(event->strokeId.toUtf8(), QCryptographicHash::Sha256);
        int64_t key = 0;
        std::memcpy(&key, digest.constData(), sizeof key);
        overlay.annotation(int32_t(event->type), key, int32_t(event->shape), float(event->x),
                           float(event->y), tick);
    }
    FUZZ_CHECK(int(strokes.strokes().size()) <= AnnotationStrokes::kMaxStrokes);
    for (const auto& s : strokes.strokes()) {
        FUZZ_CHECK(!s.points.empty());
        FUZZ_CHECK(int(s.points.size()) <= AnnotationEvent::kMaxStrokePoints);
        const double a = AnnotationStrokes::opacity(s, now);
        FUZZ_CHECK(a >= 0 && a <= 1);
    }
    const native::OverlayFrame frame = overlay.snapshot(tick);
    native::OverlayCanvas canvas;
    canvas.reset(64, 48);
    native::paintOverlay(frame, 1, canvas);
    return 0;
}
