/*
 * Parses a PROXY protocol header from whatever bytes have arrived so far. parseProxyHeader
 * compares only the available prefix with the version 2 signature or "PROXY ", so a short read
 * yields incomplete and the caller reads more. An ok result carries the header length to skip and,
 * when one is present, the client's source address.
 */
#include "proxy_protocol.h"

#include <cstring>
#include <string_view>

namespace quorvel::signal {
namespace ip = boost::asio::ip;

namespace {

constexpr std::uint8_t kV2Signature[12] = {0x0D, 0x0A, 0x0D, 0x0A, 0x00, 0x0D,
                                           0x0A, 0x51, 0x55, 0x49, 0x54, 0x0A};

ProxyHeader invalid() {
    return {ProxyHeader::Status::invalid, 0, std::nullopt};
}

// "PROXY TCP4 <src> <dst> <sport> <dport>\r\n" or "PROXY UNKNOWN ...\r\n", at most 107 bytes.
ProxyHeader parseV1(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 107));
    auto end = text.find("\r\n");
    if (end == std::string_view::npos) {
        // With 107 bytes seen and still no line end, the line can never become valid.
        return size >= 107 ? invalid() : ProxyHeader{};
    }
    std::string_view line = text.substr(6, end - 6);  // after "PROXY "
    ProxyHeader h{ProxyHeader::Status::ok, end + 2, std::nullopt};
    if (line.rfind("UNKNOWN", 0) == 0) return h;
    if (line.rfind("TCP4 ", 0) != 0 && line.rfind("TCP6 ", 0) != 0) return invalid();
    std::string_view rest = line.substr(5);
    auto space = rest.find(' ');
    if (space == std::string_view::npos) return invalid();
    boost::system::error_code ec;
    auto address = ip::make_address(std::string(rest.substr(0, space)), ec);
    // The address family must match the keyword, so TCP4 with an IPv6 address is refused. Only the
    // source address is parsed; the remaining fields are not checked.
    if (ec || address.is_v4() != (line[3] == '4')) return invalid();
    h.source = address;
    return h;
}

ProxyHeader parseV2(const std::uint8_t* data, std::size_t size) {
    if (size < 16) return {};
    const std::uint8_t versionCommand = data[12];
    if ((versionCommand >> 4) != 2) return invalid();
    // Bytes 14 and 15 hold a big-endian length of what follows the 16-byte fixed part; e.g. 0x00
    // 0x0C gives 16 + 12 = 28.
    const std::size_t length = 16 + (std::size_t(data[14]) << 8 | data[15]);
    if (length > kMaxProxyHeader) return invalid();
    if (size < length) return {};
    ProxyHeader h{ProxyHeader::Status::ok, length, std::nullopt};
    const std::uint8_t command = versionCommand & 0x0F;
    if (command == 0) return h;  // LOCAL: the proxy's own connection (health check)
    if (command != 1) return invalid();
    const std::uint8_t family = data[13] >> 4;
    // An IPv4 block is 12 bytes (two addresses, two ports) and an IPv6 block is 36; the source
    // address comes first.
    if (family == 1 && length >= 16 + 12) {
        ip::address_v4::bytes_type b;
        std::memcpy(b.data(), data + 16, 4);
        h.source = ip::address_v4(b);
    } else if (family == 2 && length >= 16 + 36) {
        ip::address_v6::bytes_type b;
        std::memcpy(b.data(), data + 16, 16);
        h.source = ip::address_v6(b);
    }  // other families (UNIX, UNSPEC): no address
    return h;
}

}  // namespace

ProxyHeader parseProxyHeader(const std::uint8_t* data, std::size_t size) {
    const std::size_t sigLen = std::min<std::size_t>(size, sizeof(kV2Signature));
    if (std::memcmp(data, kV2Signature, sigLen) == 0) {
        // Fewer than 12 bytes, all matching the signature so far: wait for more.
        return sigLen < sizeof(kV2Signature) ? ProxyHeader{} : parseV2(data, size);
    }
    const std::size_t v1Len = std::min<std::size_t>(size, 6);
    if (std::memcmp(data, "PROXY ", v1Len) == 0) {
        return v1Len < 6 ? ProxyHeader{} : parseV1(data, size);
    }
    return invalid();
}

}  // namespace quorvel::signal
