// What every connection needs from the server; owned by main(), outlives the io_context run.
#pragma once

#include "config.h"
#include "connection_limits.h"
#include "room_registry.h"

namespace quorvel::signal {

struct ServerContext {
    const Config& config;
    RoomRegistry& rooms;
    ConnectionLimits& limits;
};

}  // namespace quorvel::signal
