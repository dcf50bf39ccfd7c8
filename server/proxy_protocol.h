// The PROXY protocol header (versions 1 and 2) that a TCP proxy such as HAProxy sends before
// the client's bytes, naming the client's address. Read only with --proxy-protocol: then
// every connection must start with one, and only the proxy can reach the server.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvel::signal {

struct ProxyHeader {
    enum class Status { incomplete, invalid, ok } status = Status::incomplete;
    std::size_t length = 0;  // bytes of the header (ok only)
    // The client's address; nothing for the proxy's own health checks (LOCAL, UNKNOWN).
    std::optional<boost::asio::ip::address> source;
};

// Parses the start of a connection's bytes.
ProxyHeader parseProxyHeader(const std::uint8_t* data, std::size_t size);

// The longest header accepted: a version 1 line, or version 2 with up to 512 bytes of
// extensions.
inline constexpr std::size_t kMaxProxyHeader = 16 + 512;

}  // namespace quorvel::signal
