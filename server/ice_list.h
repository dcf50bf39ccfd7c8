// The ICE server list handed to each newly attached connection.
#pragma once

#include "config.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::signal {

// coturn's shared-secret ("TURN REST") credentials: the user name is "<expiry>:<random>"
// (expiry in Unix seconds), the password the base64 HMAC-SHA1 of that name under the secret.
// coturn recomputes the password from the name and refuses names whose time has passed, so
// nothing long-lived ever leaves the server.
struct TurnCredentials {
    std::string username;
    std::string password;
};
TurnCredentials turnCredentials(std::string_view secret, std::int64_t expiryUnixSeconds,
                                std::string_view random);

// The JSON array text of the "ice-servers" message for one join: the configured list and,
// with TURN configured, one entry with credentials made now. Nothing when neither is
// configured (then no "ice-servers" message is sent).
std::optional<std::string> iceServersFor(const Config& config);

}  // namespace quorvel::signal
