// POST /presence: which of the asked-for codes have their host joined right now.
#pragma once

#include "config.h"
#include "room_registry.h"

#include <string>
#include <string_view>

namespace quorvel::signal {

struct PresenceAnswer {
    unsigned status = 200;  // 200, or 400 with {"error": reason}
    std::string body;
};

// `body` is a JSON array of {"code": text, "token": text}; at most config.maxPresenceCodes.
// A host counts as online only when its join carried exactly that presence token.
PresenceAnswer answerPresence(std::string_view body, const Config& config, RoomRegistry& rooms);

}  // namespace quorvel::signal
