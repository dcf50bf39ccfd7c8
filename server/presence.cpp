/*
 * Turns a POST /presence body into code and token queries, or into a 400 answer, and serializes
 * the list of online codes. The first bad entry rejects the whole body, so a partial query list is
 * never returned.
 */
#include "presence.h"

#include <boost/json.hpp>

namespace quorvel::signal {
namespace json = boost::json;

namespace {

PresenceAnswer badRequest(std::string_view reason) {
    json::object o;
    o["error"] = reason;
    return {400, json::serialize(o)};
}

}  // namespace

std::variant<std::vector<PresenceQuery>, PresenceAnswer> parsePresence(std::string_view body,
                                                                       const Config& config) {
    json::parse_options opt;
    // Entries are flat objects; anything nested deeper than eight levels fails as invalid JSON.
    opt.max_depth = 8;
    boost::system::error_code ec;
    json::value v = json::parse(json::string_view(body.data(), body.size()), ec, {}, opt);
    if (ec) return badRequest("body is not valid JSON");
    const json::array* list = v.if_array();
    if (!list) return badRequest("body must be a JSON array");
    // Checked before any entry is copied; with a limit of 50, a 51-entry array is refused
    // outright.
    if (list->size() > static_cast<std::size_t>(config.maxPresenceCodes)) {
        return badRequest("too many codes in one request");
    }
    std::vector<PresenceQuery> queries;
    queries.reserve(list->size());
    for (const json::value& e : *list) {
        const json::object* o = e.if_object();
        const json::value* code = o ? o->if_contains("code") : nullptr;
        const json::value* token = o ? o->if_contains("token") : nullptr;
        // Extra keys in an entry are ignored. A non-object entry also fails here, because code and
        // token are then null.
        if (!code || !code->is_string() || !token || !token->is_string()) {
            return badRequest("each entry needs a text \"code\" and \"token\"");
        }
        queries.push_back({std::string(code->get_string()), std::string(token->get_string())});
    }
    return queries;
}

PresenceAnswer presenceAnswer(const std::vector<std::string>& codes) {
    json::array online;
    for (auto& code : codes) online.emplace_back(code);
    json::object answer;
    answer["online"] = std::move(online);
    return {200, json::serialize(answer)};
}

}  // namespace quorvel::signal
