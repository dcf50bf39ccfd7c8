// What every connection needs from the server. Owned by main() and declared before the
// io_context: sessions still queued in it when it is destroyed read `limits` on their way
// out. `rooms` is set once the io_context exists and is destroyed before it.
#pragma once

#include "config.h"
#include "connection_limits.h"
#include "rooms.h"

namespace quorvel::signal {

struct ServerContext {
    const Config& config;
    Rooms* rooms = nullptr;
    ConnectionLimits& limits;
};

}  // namespace quorvel::signal
