/*
 * Turns command-line options and environment variables into a Config, and parses and matches
 * address blocks. flags() is the one table of options: each entry's name, argument, help text and
 * apply function feed both usageText and parseConfig. parseConfig collects the --name value and
 * --name=value pairs, rejects names absent from the table, then walks the table in order. For each
 * entry it takes the value from the command line, else from the QUORVEL_SIGNAL_ variable, and
 * applies it. Cross-checks then reject cert/key or TURN options given without their partner.
 * parseAddressBlocks validates --trusted-proxies lists, and AddressBlock::contains tests one
 * address against one parsed block.
 */
#include "config.h"

#include <boost/asio/ip/address.hpp>
#include <boost/json.hpp>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <vector>

namespace quorvel::signal {
namespace {

// One option. apply writes the parsed value into the Config and returns false to report an invalid
// value, leaving the message to parseConfig.
struct Flag {
    const char* name;  // without the leading dashes
    const char* arg;
    const char* help;
    std::function<bool(Config&, const std::string&)> apply;  // false: invalid value
};

// Accepts only a whole base-10 number in [lo, hi]: "", "12x" and out-of-range values fail, and so
// does overflow, which strtoll reports through errno. strtoll also takes leading whitespace and a
// sign, so " 8" and "+8" pass.
bool parseInt(const std::string& text, long long lo, long long hi, long long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno only on error, so a stale value from an earlier call must be cleared
    // first.
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool parseSeconds(const std::string& text, Millis& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // strtod may stop early, so a leftover character fails; NaN and infinity are rejected. The
    // upper bound is ten years in seconds (315,360,000).
    if (*end != '\0' || !std::isfinite(v) || v < 0 || v > 10.0 * 365 * 24 * 3600) return false;
    // Rounds to the nearest millisecond: "2.5" gives 2500 ms and "0.0004" gives 0 ms.
    out = Millis(static_cast<long long>(std::llround(v * 1000)));
    return true;
}

// A pointer to member lets one helper fill any int field. The range check comes before the
// narrowing cast, and every hi used in the table fits in an int.
auto intFlag(int Config::*field, long long lo, long long hi) {
    return [field, lo, hi](Config& c, const std::string& v) {
        long long n;
        if (!parseInt(v, lo, hi, n)) return false;
        c.*field = static_cast<int>(n);
        return true;
    };
}

// parseSeconds writes out only after all checks pass, so a rejected value leaves the field as it
// was.
auto secondsFlag(Millis Config::*field) {
    return [field](Config& c, const std::string& v) { return parseSeconds(v, c.*field); };
}

auto stringFlag(std::string Config::*field) {
    return [field](Config& c, const std::string& v) {
        c.*field = v;
        return true;
    };
}

// Accepts only a JSON array whose elements are all objects; "[]" is accepted. The value is stored
// re-serialized, not as the text given.
bool applyIceServers(Config& c, const std::string& v) {
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(v, ec);
    if (ec || !parsed.is_array()) return false;
    for (const auto& e : parsed.as_array()) {
        if (!e.is_object()) return false;
    }
    c.iceServersJson = boost::json::serialize(parsed);
    return true;
}

// Built once on first call. Entry order is the order of the help text and the order values are
// applied.
const std::vector<Flag>& flags() {
    static const std::vector<Flag> all = {
        {"listen", "ADDR", "address to listen on (default 127.0.0.1; 0.0.0.0 or :: for all)",
         stringFlag(&Config::listen)},
        {"port", "N", "port for /ws and /presence (default 8443; 0 picks a free port)",
         [](Config& c, const std::string& v) {
             // 0 is allowed here and, per the help text, asks for a free port.
             long long n;
             if (!parseInt(v, 0, 65535, n)) return false;
             c.port = static_cast<std::uint16_t>(n);
             return true;
         }},
        {"cert", "FILE", "PEM certificate chain; with --key the server speaks TLS only",
         stringFlag(&Config::certFile)},
        {"key", "FILE", "PEM private key of the certificate", stringFlag(&Config::keyFile)},
        {"ice-servers", "JSON",
         "JSON array of ICE server objects sent as \"ice-servers\" after each join\n"
         "            (not given: nothing is sent; [] tells apps to use no ICE server)",
         applyIceServers},
        {"state", "FILE",
         "SQLite file keeping the code bindings and the rooms a restart resumes\n"
         "            (default ./quorvel-signal.sqlite; :memory: keeps them in memory only)",
         stringFlag(&Config::statePath)},
        {"redis", "URL",
         "redis://[:PASSWORD@]HOST[:PORT][/DB]: run as one of several nodes sharing\n"
         "            rooms, tokens, presence and code bindings in that Redis (--state\n"
         "            is then not used; every node needs the same limits)",
         stringFlag(&Config::redisUrl)},
        {"turn-secret", "SECRET",
         "coturn's static-auth-secret: each join gets short-lived TURN credentials\n"
         "            for --turn-urls (prefer the environment variable for this one)",
         stringFlag(&Config::turnSecret)},
        {"turn-urls", "URLS",
         "comma-separated TURN URLs, e.g. turn:turn.example.org:3478?transport=udp",
         stringFlag(&Config::turnUrls)},
        {"turn-ttl", "SECONDS", "how long TURN credentials stay valid (default 3600)",
         secondsFlag(&Config::turnTtl)},
        {"proxy-protocol", "1|0",
         "1: connections come through a proxy that sends the PROXY protocol header\n"
         "            (version 1 or 2) with the client's address (default 0)",
         [](Config& c, const std::string& v) {
             // Any other spelling, including "Yes" or an empty value, is invalid.
             if (v == "1" || v == "yes" || v == "true") {
                 c.proxyProtocol = true;
             } else if (v == "0" || v == "no" || v == "false") {
                 c.proxyProtocol = false;
             } else {
                 return false;
             }
             return true;
         }},
        {"trusted-proxies", "LIST",
         "with --proxy-protocol: the proxies' addresses or CIDR blocks, comma-separated;\n"
         "            connections from anywhere else are closed (default 127.0.0.0/8,::1)",
         [](Config& c, const std::string& v) {
             // The parsed blocks are only a check here; the option keeps its original text. An
             // empty list parses to no blocks and is accepted.
             if (!parseAddressBlocks(v)) return false;
             c.trustedProxies = v;
             return true;
         }},
        {"grace-period", "SECONDS",
         "how long a dropped connection may resume before the other side gets\n"
         "            \"peer-left\" (default 120)",
         secondsFlag(&Config::gracePeriod)},
        {"approval-timeout", "SECONDS",
         "time the host has to send \"consent\" after \"peer-joined\" (default 60)",
         secondsFlag(&Config::approvalTimeout)},
        {"pin-window", "SECONDS",
         "approval time from each PIN message while the host's PIN check runs\n"
         "            (default 190; the app's PIN dialog waits 180)",
         secondsFlag(&Config::pinWindow)},
        {"pin-attempts", "N",
         "PIN guesses a controller may send per PIN request of the host (default 5)",
         intFlag(&Config::pinAttempts, 0, 1'000'000)},
        {"pin-requests", "N", "PIN requests a host may send to one controller (default 30)",
         intFlag(&Config::pinRequests, 0, 1'000'000)},
        {"binding-ttl", "SECONDS",
         "a code's binding to its host key is forgotten after this long unused\n"
         "            (default 7776000 = 90 days)",
         secondsFlag(&Config::bindingTtl)},
        {"join-timeout", "SECONDS",
         "connections that have not joined a room after this long are closed (default 15)",
         secondsFlag(&Config::joinTimeout)},
        {"idle-timeout", "SECONDS",
         "a WebSocket that answers no ping for this long is dropped (default 30)",
         secondsFlag(&Config::idleTimeout)},
        {"join-rate", "N",
         "joins to codes that are not the joiner's own (a controller's, a host's to\n"
         "            another device's code) per minute from one address once its burst\n"
         "            is spent; later ones are delayed (default 10; 0 = no limit)",
         intFlag(&Config::joinsPerMinute, 0, 60'000)},
        {"join-burst", "N", "such joins from one address that are never delayed (default 5)",
         intFlag(&Config::joinBurst, 1, 1'000'000)},
        {"join-max-wait", "SECONDS",
         "a join that would be delayed longer than this is refused (default 60)",
         secondsFlag(&Config::joinMaxWait)},
        {"max-connections-per-address", "N",
         "open connections allowed from one client address (default 64)",
         intFlag(&Config::maxConnectionsPerAddress, 1, 10'000'000)},
        {"max-messages-per-second", "N",
         "messages and requests per second from one client address, bursts of\n"
         "            twice that (default 100; 0 = no limit)",
         intFlag(&Config::maxMessagesPerSecond, 0, 1'000'000'000)},
        {"max-connections", "N", "open connections in total (default 100000)",
         intFlag(&Config::maxConnections, 1, 10'000'000)},
        {"max-presence-codes", "N", "codes one presence request may ask about (default 200)",
         intFlag(&Config::maxPresenceCodes, 1, 100'000)},
    };
    return all;
}

}  // namespace

std::optional<std::vector<AddressBlock>> parseAddressBlocks(std::string_view list) {
    std::vector<AddressBlock> out;
    std::size_t at = 0;
    // `<=` lets the item after the last comma be read. After it, at is size + 1 and the loop ends;
    // a trailing comma yields an empty final item, which is skipped.
    while (at <= list.size()) {
        std::size_t end = list.find(',', at);
        if (end == std::string_view::npos) end = list.size();
        std::string_view item = list.substr(at, end - at);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        at = end + 1;
        if (item.empty()) continue;
        std::string_view addr = item;
        long long bits = -1;
        if (auto slash = item.find('/'); slash != std::string_view::npos) {
            addr = item.substr(0, slash);
            // The bits get the widest range, 0..128, here; the IPv4 limit is checked once the
            // address family is known.
            if (!parseInt(std::string(item.substr(slash + 1)), 0, 128, bits)) return std::nullopt;
        }
        boost::system::error_code ec;
        auto a = boost::asio::ip::make_address(std::string(addr), ec);
        if (ec) return std::nullopt;
        const int max = a.is_v4() ? 32 : 128;
        if (bits > max) return std::nullopt;
        out.push_back(AddressBlock{a, bits < 0 ? max : static_cast<int>(bits)});
    }
    return out;
}

bool AddressBlock::contains(const boost::asio::ip::address& a) const {
    boost::asio::ip::address x = a;
    if (x.is_v6() && x.to_v6().is_v4_mapped()) {
        x = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, x.to_v6());
    }
    if (x.is_v4() != network.is_v4()) return false;
    // Compares the prefix byte by byte, using a full mask while 8 or more bits remain and then a
    // partial one. With prefix 12, the first byte uses 0xff and the second 0xf0 (0xff << 4), and
    // then left drops to -4 and the loop stops. Prefix 0 matches every address of the family.
    auto cover = [&](const auto& lhs, const auto& rhs) {
        int left = prefix;
        for (std::size_t i = 0; i < lhs.size() && left > 0; ++i, left -= 8) {
            const unsigned mask = left >= 8 ? 0xffu : (0xffu << (8 - left)) & 0xffu;
            if ((lhs[i] & mask) != (rhs[i] & mask)) return false;
        }
        return true;
    };
    if (x.is_v4()) return cover(x.to_v4().to_bytes(), network.to_v4().to_bytes());
    return cover(x.to_v6().to_bytes(), network.to_v6().to_bytes());
}

namespace {

// Every comma-separated item must start with turn: or turns: and have more after it, so an empty
// item, such as one after a trailing comma, fails the list.
bool validTurnUrls(const std::string& list) {
    std::size_t at = 0;
    while (at <= list.size()) {
        std::size_t end = list.find(',', at);
        if (end == std::string::npos) end = list.size();
        std::string_view url(list.data() + at, end - at);
        if (!(url.rfind("turn:", 0) == 0 && url.size() > 5) &&
            !(url.rfind("turns:", 0) == 0 && url.size() > 6)) {
            return false;
        }
        for (char c : url) {
            // Spaces, control bytes, double quotes and backslashes are refused anywhere in a URL.
            if (static_cast<unsigned char>(c) <= ' ' || c == '"' || c == '\\') return false;
        }
        at = end + 1;
    }
    return true;
}

// For example, "max-connections" becomes QUORVEL_SIGNAL_MAX_CONNECTIONS.
std::string envName(const char* flag) {
    std::string out = "QUORVEL_SIGNAL_";
    for (const char* p = flag; *p; ++p) {
        out.push_back(*p == '-' ? '_' : static_cast<char>(std::toupper(*p)));
    }
    return out;
}

}  // namespace

std::string usageText() {
    std::string out =
        "Usage: quorvel-signal [options]\n"
        "Signaling and presence server for Quorvel: WebSocket at /ws, POST /presence,\n"
        "on one port. Prints \"listening on ADDR:PORT\" on stdout once it accepts.\n\n"
        "Options (each also read from the environment variable named after it):\n";
    // Help texts with several lines already indent their later lines by twelve spaces to match
    // this layout.
    for (const auto& f : flags()) {
        std::string head = std::string("  --") + f.name + " " + f.arg;
        out += head + "\n            " + f.help + "\n            [" + envName(f.name) + "]\n";
    }
    out += "  --help\n            show this text\n";
    return out;
}

ParseResult parseConfig(int argc, char** argv) {
    ParseResult r;
    std::map<std::string, std::string> given;
    // Scanning stops at the first --help or -h, and no further checks run after it.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            r.status = ParseResult::Status::help;
            r.message = usageText();
            return r;
        }
        // Positional arguments and any single-dash option other than -h are errors.
        if (a.rfind("--", 0) != 0) {
            r.status = ParseResult::Status::error;
            r.message = "unexpected argument: " + a;
            return r;
        }
        // The value comes from after '=' or else from the next argument, whatever that argument
        // looks like.
        std::string name = a.substr(2), value;
        if (auto eq = name.find('='); eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            r.status = ParseResult::Status::error;
            r.message = "--" + name + " needs a value";
            return r;
        }
        // A repeated option keeps its last value.
        given[name] = value;
    }
    // std::map iterates by key, so when several names are unknown, the one reported is the first
    // in sorted order.
    for (const auto& [name, value] : given) {
        bool known = false;
        for (const auto& f : flags()) known = known || name == f.name;
        if (!known) {
            r.status = ParseResult::Status::error;
            r.message = "unknown option --" + name + " (see --help)";
            return r;
        }
    }
    // The command line wins over the environment, and a variable set to an empty string counts as
    // unset. The first invalid value stops parsing, and the message names the flag or variable it
    // came from.
    for (const auto& f : flags()) {
        std::string value;
        std::string source;
        if (auto it = given.find(f.name); it != given.end()) {
            value = it->second;
            source = std::string("--") + f.name;
        } else if (const char* env = std::getenv(envName(f.name).c_str()); env && *env) {
            value = env;
            source = envName(f.name);
        } else {
            continue;
        }
        if (!f.apply(r.config, value)) {
            r.status = ParseResult::Status::error;
            r.message = "invalid value for " + source;
            return r;
        }
    }
    // Only the first failing check is reported. The TURN TTL is checked only when TURN URLs are
    // given; for example, --turn-ttl 0.5 gives 500 ms and fails.
    if (r.config.certFile.empty() != r.config.keyFile.empty()) {
        r.status = ParseResult::Status::error;
        r.message = "--cert and --key must be given together";
    } else if (r.config.turnSecret.empty() != r.config.turnUrls.empty()) {
        r.status = ParseResult::Status::error;
        r.message = "--turn-secret and --turn-urls must be given together";
    } else if (!r.config.turnUrls.empty() && !validTurnUrls(r.config.turnUrls)) {
        r.status = ParseResult::Status::error;
        r.message = "--turn-urls needs turn: or turns: URLs separated by commas";
    } else if (r.config.turnTtl.count() < 1000 && !r.config.turnUrls.empty()) {
        r.status = ParseResult::Status::error;
        r.message = "--turn-ttl must be at least one second";
    }
    return r;
}

}  // namespace quorvel::signal
