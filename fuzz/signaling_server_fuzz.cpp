// One text frame from a client, read the way the signaling server reads it, and the answers the
// server builds from the fields it took out of it.
#include <boost/json.hpp>

#include <string>
#include <string_view>

#include "messages.h"
#include "support/records.h"

using namespace quorvel::signal;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<Inbound> in = parseInbound(text);
    if (!in) return 0;
    const std::string room = in->room.value_or(std::string());
    (void)isRoomCode(room);
    // Client text goes back out inside server messages (the room in an error, the mode in a
    // "resumed"): what is written must stay one JSON object with the same texts.
    const Wire wire =
        makeMessage({.type = "error", .room = room, .mode = in->mode, .reason = in->reason});
    boost::system::error_code ec;
    const boost::json::value back = boost::json::parse(*wire, ec);
    FUZZ_CHECK(!ec && back.is_object());
    const boost::json::object& o = back.get_object();
    FUZZ_CHECK(o.at("room").as_string() == room);
    if (in->mode) FUZZ_CHECK(o.at("mode").as_string() == *in->mode);
    if (in->reason) FUZZ_CHECK(o.at("reason").as_string() == *in->reason);
    return 0;
}
