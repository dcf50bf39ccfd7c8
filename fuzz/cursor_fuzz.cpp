// Cursor messages from the host: shapes on "control" and positions on "fast", in any order,
// through the controller's cursor tracker. Tag bit 0 picks "fast".
#include "services/screen/media_link.h"
#include "services/screen/remote_cursor_tracker.h"
#include "support/fuzz_link.h"
#include "support/records.h"

using namespace quorvel;
using namespace quorvel::fuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzLink link;
    RemoteCursorTracker tracker(&link);
    RecordReader reader(data, size);
    while (const std::optional<Record> record = reader.next()) {
        const SessionChannel channel =
            (record->tag & 1) ? SessionChannel::fast : SessionChannel::control;
        link.receiveText(channel, QString::fromUtf8(record->bytes));
        FUZZ_CHECK(tracker.cachedShapes() <= RemoteCursorTracker::kCacheLimit + 1);
        if (const auto& cursor = tracker.cursor(); cursor && !cursor->image.isNull()) {
            FUZZ_CHECK(cursor->image.width() <= RemoteCursorTracker::kMaxShapeSide);
            FUZZ_CHECK(cursor->image.height() <= RemoteCursorTracker::kMaxShapeSide);
        }
    }
    FUZZ_CHECK(link.texts.isEmpty() && link.binaries.isEmpty());
    return 0;
}
