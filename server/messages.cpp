/*
 * Decodes client text frames into Inbound and encodes server messages as compact JSON.
 * parseInbound accepts only an object whose "type" is in kTypes, then copies out the known string
 * fields. makeMessage writes its keys in a fixed order, escaping each string through Boost.JSON,
 * and returns the text as a shared immutable string.
 */
#include "messages.h"

#include <boost/json.hpp>

#include <array>
#include <utility>

namespace quorvel::signal {
namespace json = boost::json;

namespace {

// Searched linearly; a type must match exactly, case included.
constexpr std::array<std::pair<std::string_view, InboundType>, 10> kTypes{{
    {"join", InboundType::join},
    {"consent", InboundType::consent},
    {"offer", InboundType::offer},
    {"answer", InboundType::answer},
    {"ice-candidate", InboundType::iceCandidate},
    {"mode-change", InboundType::modeChange},
    {"end", InboundType::end},
    {"device-id", InboundType::deviceId},
    {"pin", InboundType::pin},
    {"contact", InboundType::contact},
}};

std::optional<std::string> stringField(const json::object& o, std::string_view key) {
    if (const json::value* v = o.if_contains(key)) {
        // A present key holding a number, null or any other non-string gives nothing, just as a
        // missing key does.
        if (const json::string* s = v->if_string()) return std::string(s->data(), s->size());
    }
    return std::nullopt;
}

void appendJsonString(std::string& out, std::string_view s) {
    // Serializing a JSON string yields it quoted and escaped, e.g. a"b becomes "a\"b".
    out += json::serialize(json::string_view(s.data(), s.size()));
}

}  // namespace

bool isRoomCode(std::string_view room) {
    if (room.size() != 9) return false;
    for (char c : room) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::optional<Inbound> parseInbound(std::string_view text) {
    // Frames are at most 64 KiB; a stack arena covers the usual small ones without touching
    // the heap.
    unsigned char arena[4096];
    // Allocations past the 4096-byte arena go to the default heap resource. The parsed value lives
    // in mr, so every field is copied into Inbound before mr ends at return.
    json::monotonic_resource mr(arena, sizeof(arena));
    json::parse_options opt;
    // Input nested deeper than 32 levels fails the parse and is dropped.
    opt.max_depth = 32;
    boost::system::error_code ec;
    json::value v = json::parse(json::string_view(text.data(), text.size()), ec, &mr, opt);
    if (ec) return std::nullopt;
    const json::object* o = v.if_object();
    if (!o) return std::nullopt;
    const json::value* typeValue = o->if_contains("type");
    const json::string* type = typeValue ? typeValue->if_string() : nullptr;
    if (!type) return std::nullopt;

    Inbound in;
    bool known = false;
    for (const auto& [name, t] : kTypes) {
        if (std::string_view(type->data(), type->size()) == name) {
            in.type = t;
            known = true;
            break;
        }
    }
    if (!known) return std::nullopt;
    in.room = stringField(*o, "room");
    in.role = stringField(*o, "role");
    in.mode = stringField(*o, "mode");
    // An empty "mode" is treated as if it were absent.
    if (in.mode && in.mode->empty()) in.mode.reset();
    in.reason = stringField(*o, "reason");
    in.hostKey = stringField(*o, "hostKey");
    in.presenceToken = stringField(*o, "presenceToken");
    in.resume = stringField(*o, "resume");
    // Only a JSON true sets allow; the text "true", the number 1 or a missing key leave it false.
    if (const json::value* a = o->if_contains("allow")) in.allow = a->is_bool() && a->get_bool();
    return in;
}

Wire makeMessage(const Outbound& m) {
    auto out = std::make_shared<std::string>();
    // The 64 bytes cover the fixed keys and quotes; escaping can still grow the string past this
    // estimate.
    out->reserve(64 + m.room.size() + (m.reason ? m.reason->size() : 0) +
                 (m.iceServersJson ? m.iceServersJson->size() : 0));
    *out += "{\"type\":";
    appendJsonString(*out, m.type);
    *out += ",\"room\":";
    appendJsonString(*out, m.room);
    if (m.mode) {
        *out += ",\"mode\":";
        appendJsonString(*out, *m.mode);
    }
    if (m.reason) {
        *out += ",\"reason\":";
        appendJsonString(*out, *m.reason);
    }
    // iceServers is spliced in as raw JSON, not quoted, so the caller must pass valid array text.
    if (m.iceServersJson) {
        *out += ",\"iceServers\":";
        *out += *m.iceServersJson;
    }
    *out += '}';
    return out;
}

}  // namespace quorvel::signal
