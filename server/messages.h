// The JSON messages the server reads from and writes to the app.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::signal {

// Types the server acts on; everything else a client sends is dropped. The relayed types are
// forwarded as the exact text received, so key order and unknown keys survive.
enum class InboundType {
    join,
    consent,
    offer,
    answer,
    iceCandidate,
    modeChange,
    end,
    deviceId,
    pin,
    contact,
};

struct Inbound {
    InboundType type = InboundType::join;
    std::optional<std::string> room;  // absent when "room" is missing or not a string
    std::optional<std::string> role;
    std::optional<std::string> mode;
    std::optional<std::string> reason;
    std::optional<std::string> hostKey;
    std::optional<std::string> presenceToken;
    std::optional<std::string> resume;
    bool allow = false;
};

// Decodes one text frame. Nothing (drop it) for invalid JSON, a value that is not an object,
// a missing or non-string "type", or a type the server neither handles nor relays.
std::optional<Inbound> parseInbound(std::string_view text);

using Wire = std::shared_ptr<const std::string>;

struct Outbound {
    std::string_view type{};
    std::string_view room{};
    std::optional<std::string_view> mode{};
    std::optional<std::string_view> reason{};
    std::optional<std::string_view> iceServersJson{};  // already validated array text
};

// Writes a server message with its keys in the app's order: type, room, mode, reason,
// iceServers.
Wire makeMessage(const Outbound& m);

inline Wire errorMessage(std::string_view room, std::string_view reason) {
    return makeMessage({.type = "error", .room = room, .reason = reason});
}

bool isRoomCode(std::string_view room);  // exactly nine ASCII digits

}  // namespace quorvel::signal
