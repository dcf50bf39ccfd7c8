// A sequence of frame payloads from the host through the viewer's compositor: parsing, JPEG
// decoding on the pool, painting over the last picture. Each record is one payload; tag bit 0
// lets the compositor finish what it has before the next payload (otherwise payloads queue up and
// form batches), bit 1 flips whether the window is producing frames.
#include "models/frame_packet.h"
#include "services/screen/frame_compositor.h"
#include "support/records.h"

using namespace quorvel;
using namespace quorvel::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int applied = 0;
    int fed = 0;
    int keyframeRequests = 0;
    bool producing = true;
    qint64 now = 0;
    FrameCompositor compositor([&] { ++keyframeRequests; }, [&] { ++applied; },
                               /*skipWhileHidden=*/true, [&] { return now += 100; });
    compositor.setPresentationHooks([&] { return producing; },
                                    [](std::function<void()> after) { after(); });
    QObject::connect(&compositor, &FrameCompositor::imageChanged, [&](const QRegion& changed) {
        const QImage& image = compositor.currentImage();
        FUZZ_CHECK(image.width() <= FramePacket::kMaxSide &&
                   image.height() <= FramePacket::kMaxSide);
        FUZZ_CHECK(QRegion(image.rect()).united(changed) == QRegion(image.rect()));
    });
    RecordReader reader(data, size);
    while (const std::optional<Record> record = reader.next()) {
        if (record->tag & 2) producing = !producing;
        compositor.onPayload(record->bytes);
        ++fed;
        if (record->tag & 1) processEventsUntil([&] { return applied == fed; });
    }
    processEventsUntil([&] { return applied == fed; });
    FUZZ_CHECK(compositor.retiredCount() <= FrameCompositor::kMaxRetired);
    return 0;
}
