// A small synchronous WebSocket and HTTP client for the server tests, built on Beast.
// Each client owns its io_context and runs it only inside its own calls, on the test
// thread; a read is always pending, so frames are collected in arrival order.
#pragma once

#include "support/signal_server.h"

#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::test {

using namespace std::chrono_literals;

class WsClient {
public:
    // Connects to server.wsUrl() (verifying the certificate against caFile() with TLS) and
    // completes the WebSocket handshake. Throws boost::system::system_error on failure.
    // `viaPort`: connect to that loopback port instead (a proxy in front of the server).
    static std::unique_ptr<WsClient> connect(const SignalServer& server, std::uint16_t viaPort = 0);
    virtual ~WsClient() = default;

    virtual void send(const std::string& text) = 0;
    virtual void sendBinary(const std::string& data) = 0;
    // The next text frame, or nothing when none arrives in time or the connection closed.
    virtual std::optional<std::string> next(std::chrono::milliseconds timeout = 5s) = 0;
    // Waits until the server has closed the connection; answers the close code it sent
    // (0 when it vanished without one), or nothing when it is still open at the deadline.
    // Frames that arrive meanwhile are discarded.
    virtual std::optional<std::uint16_t> waitClosed(std::chrono::milliseconds timeout = 5s) = 0;
    virtual void close() = 0;  // close handshake: the server sees the client leave
    virtual void drop() = 0;   // TCP close without a close frame: the connection "vanished"

    // next() decoded; an empty object when nothing arrived.
    boost::json::object nextJson(std::chrono::milliseconds timeout = 5s);
};

struct HttpResult {
    unsigned status = 0;
    std::string body;
};

// One request to the server over a fresh connection (TLS like the server).
HttpResult httpRequest(const SignalServer& server, const std::string& method,
                       const std::string& target, const std::string& body = {});

}  // namespace quorvel::test
