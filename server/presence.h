// POST /presence: which of the asked-for codes have their host joined right now.
#pragma once

#include "config.h"
#include "room_registry.h"

#include <variant>
#include <vector>

#include <string>
#include <string_view>

namespace quorvel::signal {

struct PresenceAnswer {
    unsigned status = 200;  // 200, or 400 with {"error": reason}
    std::string body;
};

// `body` is a JSON array of {"code": text, "token": text}; at most config.maxPresenceCodes.
// Answers the questions to ask the rooms, or the 400 answer for a bad body. A host counts as
// online only when its join carried exactly that presence token.
std::variant<std::vector<PresenceQuery>, PresenceAnswer> parsePresence(std::string_view body,
                                                                       const Config& config);

// The 200 answer listing `online`.
PresenceAnswer presenceAnswer(const std::vector<std::string>& online);

}  // namespace quorvel::signal
