// The recording objects on the "control" channel: the controller asks to record, the host
// answers, and the controller tells when it records. Every one carries the key "rec"; objects
// without it belong to other users of the channel.
#pragma once

#include <QString>

#include <optional>
#include <variant>

namespace quorvel {

struct RecordingRequest {
    bool operator==(const RecordingRequest&) const = default;
};
struct RecordingResponse {
    bool allow = false;
    bool operator==(const RecordingResponse&) const = default;
};
struct RecordingState {
    bool active = false;
    bool operator==(const RecordingState&) const = default;
};

using RecordingMessage = std::variant<RecordingRequest, RecordingResponse, RecordingState>;

// None for text that is not a JSON object, an object without "rec", or an unknown "rec" value.
// Only the JSON value true allows or reports recording; anything else ("true", 1, missing)
// counts as false.
std::optional<RecordingMessage> readRecordingMessage(const QString& text);
// Compact JSON with "rec" first.
QString writeRecordingMessage(const RecordingMessage& message);

}  // namespace quorvel
