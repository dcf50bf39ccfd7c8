// Input events from the controller as the host handles them: the wire text read as an event, the
// session's gate (only Full Control injects; a move outside it only shows the guide cursor), the
// injection with its held keys and buttons, and the native library's own mode gate, with a
// backend that records instead of sending. Tag 0 to 2 of a record: the host's user switches the
// mode (View Only, Guide, Full Control); any other tag: the record is one message on "input".
#include <QDir>

#include "models/remote_input_event.h"
#include "models/session_state.h"
#include "services/input/host_input_injection.h"
#include "services/native/input_bindings.h"
#include "services/native/native_library_loader.h"
#include "support/recording_input.h"
#include "support/records.h"

using namespace quorvel;
using namespace quorvel::fuzz;

namespace {

NativeLibraryLoader& loader() {
    static NativeLibraryLoader instance(QStringList{QStringLiteral(QUORVEL_FUZZ_NATIVE_LIBRARY)});
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ensureApplication();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    recordedInput() = RecordedInput{};
    AccessMode mode = AccessMode::viewOnly;
    int guideMoves = 0;
    {
        HostInputInjection injection(loader());
        injection.applyMode(mode);
        RecordReader reader(data, size);
        while (const std::optional<Record> record = reader.next()) {
            if (record->tag < 3) {
                mode = static_cast<AccessMode>(record->tag);
                injection.applyMode(mode);
                if (mode != AccessMode::fullControl) {
                    // Nothing stays pressed on the host once Full Control ends.
                    FUZZ_CHECK(injection.heldKeys().empty() && injection.heldButtons().empty());
                    FUZZ_CHECK(recordedInput().keysDown.empty());
                    FUZZ_CHECK(recordedInput().buttonsDown.empty());
                }
                continue;
            }
            const std::optional<RemoteInputEvent> event =
                RemoteInputEvent::fromJsonText(record->bytes);
            if (!event) continue;
            const int movesBefore = recordedInput().moves;
            if (mode == AccessMode::fullControl) {
                injection.inject(*event);
            } else if (event->type() == RemoteInputEventType::mouseMove) {
                ++guideMoves;
            }
            if (mode != AccessMode::fullControl) FUZZ_CHECK(recordedInput().moves == movesBefore);
            FUZZ_CHECK(recordedInput().gatedOutsideFullControl == 0);
            // The injection's idea of what is held is what the system was told.
            FUZZ_CHECK(injection.heldKeys().size() == recordedInput().keysDown.size());
            FUZZ_CHECK(injection.heldButtons().size() == recordedInput().buttonsDown.size());
            // What the app reads it writes back the same.
            FUZZ_CHECK(RemoteInputEvent::fromJsonText(event->toJsonText()) == event);
            (void)toString(*event);
        }
        injection.teardown();
        FUZZ_CHECK(recordedInput().keysDown.empty() && recordedInput().buttonsDown.empty());
        FUZZ_CHECK(!recordedInput().fullControl);
    }
    (void)guideMoves;
    return 0;
}
