// Command-line and environment configuration of quorvel-signal.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace quorvel::signal {

using Millis = std::chrono::milliseconds;

struct Config {
    std::string listen = "127.0.0.1";
    std::uint16_t port = 8443;  // 0: the kernel picks a free port
    std::string certFile;       // TLS only when both files are given
    std::string keyFile;
    // Validated JSON array text, or nothing: without it no "ice-servers" message is sent and
    // the app falls back to its built-in list. An empty array is sent as such, so the app
    // uses no ICE server at all (right for a LAN).
    std::optional<std::string> iceServersJson;
    std::string statePath = "quorvel-signal.sqlite";
    // redis://[:password@]host[:port][/db]: this server is one node of several sharing rooms,
    // tokens, limits, presence and code bindings there. Empty: everything stays in this
    // process (rooms in memory, bindings and resumable rooms in the state file).
    std::string redisUrl;
    // TURN with coturn's shared secret: every join gets an ICE entry for `turnUrls` with a
    // user name "<expiry>:<random>" and its HMAC-SHA1 password, valid for `turnTtl`.
    std::string turnSecret;
    std::string turnUrls;  // comma-separated turn:/turns: URLs
    Millis turnTtl{3600'000};
    // Every connection starts with a PROXY protocol header from a proxy in front (HAProxy's
    // send-proxy or send-proxy-v2): limits then apply to the client address it names.
    bool proxyProtocol = false;
    // The proxies whose PROXY header is believed (comma-separated addresses or CIDR blocks);
    // with proxyProtocol every other peer is turned away, since it could name any address.
    std::string trustedProxies = "127.0.0.0/8,::1";

    Millis gracePeriod{120'000};
    Millis approvalTimeout{60'000};
    // While the host's PIN check runs the host is still deciding: its dialog gives the
    // controller 180 s to type, so the approval time is stretched to this much from every
    // PIN message of that check.
    Millis pinWindow{190'000};
    int pinAttempts = 5;   // PIN guesses per PIN request of the host
    int pinRequests = 30;  // PIN requests per pairing: ten checks with their repeated asks
    Millis bindingTtl{90LL * 24 * 3600 * 1000};
    Millis joinTimeout{15'000};
    Millis idleTimeout{30'000};

    // Joins to codes that are not the joiner's own, per client address: a burst, then this
    // many a minute, each past the burst delayed; a join that would wait longer than
    // joinMaxWait is refused. 0 a minute: no limit.
    int joinsPerMinute = 10;
    int joinBurst = 5;
    Millis joinMaxWait{60'000};

    int maxConnectionsPerAddress = 64;
    int maxMessagesPerSecond = 100;  // per address; bursts of twice this are let through
    int maxConnections = 100'000;
    int maxPresenceCodes = 200;

    // Fixed limits; not flags because nothing legitimate comes near them.
    static constexpr std::size_t kMaxFrameBytes = 64 * 1024;
    static constexpr std::size_t kMaxPresenceBodyBytes = 64 * 1024;
    static constexpr std::size_t kMaxQueuedBytesPerConnection = 1024 * 1024;

    bool tls() const { return !certFile.empty(); }
    bool clustered() const { return !redisUrl.empty(); }
};

// An address block of --trusted-proxies: an address and how many leading bits must match.
struct AddressBlock {
    boost::asio::ip::address network;
    int prefix = 0;
    bool contains(const boost::asio::ip::address& a) const;
};

// "10.0.0.5,10.1.0.0/16,::1": nothing when an item is not an address or block.
std::optional<std::vector<AddressBlock>> parseAddressBlocks(std::string_view list);

struct ParseResult {
    enum class Status { ok, help, error } status = Status::ok;
    Config config;
    std::string message;  // the usage text for help, the reason for error
};

// Flags win over the environment (QUORVEL_SIGNAL_<FLAG>, e.g. QUORVEL_SIGNAL_GRACE_PERIOD),
// which wins over the defaults.
ParseResult parseConfig(int argc, char** argv);

std::string usageText();

}  // namespace quorvel::signal
