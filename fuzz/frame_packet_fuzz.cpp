// One frame payload from the host, parsed the way the viewer parses every payload.
#include "models/frame_packet.h"
#include "support/records.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray payload(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<FramePacket> packet = FramePacket::parse(payload);
    if (!packet) return 0;
    const char* begin = payload.constData();
    const char* end = begin + payload.size();
    qint64 covered = 0;
    for (const FrameRect& r : packet->rects) {
        // Every JPEG is a view inside the payload, and every rectangle inside its frame.
        FUZZ_CHECK(r.jpeg.data() >= begin && r.jpeg.data() + r.jpeg.size() <= end);
        if (packet->width != 0) {
            FUZZ_CHECK(r.x >= 0 && r.y >= 0 && r.w >= 0 && r.h >= 0);
            FUZZ_CHECK(r.x + r.w <= packet->width && r.y + r.h <= packet->height);
            covered += qint64(r.w) * r.h;
        }
    }
    FUZZ_CHECK(packet->width <= FramePacket::kMaxSide && packet->height <= FramePacket::kMaxSide);
    FUZZ_CHECK(covered <= qint64(packet->width) * packet->height);
    return 0;
}
