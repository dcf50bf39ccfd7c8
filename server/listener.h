// Accepts connections on the one port and gives each its own strand and HttpSession.
#pragma once

#include "server_context.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quorvel::signal {

class Listener : public std::enable_shared_from_this<Listener> {
public:
    // `tls` null: plain HTTP/WebSocket. The context and `ctx` outlive the listener's work.
    Listener(boost::asio::io_context& ioc, ServerContext& ctx, boost::asio::ssl::context* tls);

    // Binds and listens; answers false with a reason in `error`.
    bool open(const boost::asio::ip::tcp::endpoint& endpoint, std::string& error);
    boost::asio::ip::tcp::endpoint localEndpoint() const;

    void run();
    void stop();  // posts to the listener's strand

private:
    void doAccept();
    void onAccept(boost::system::error_code ec, boost::asio::ip::tcp::socket socket);
    // Hands the connection on once its place is granted to `address`.
    void admit(boost::asio::ip::tcp::socket socket, const std::string& address);
    void readProxyHeader(boost::asio::ip::tcp::socket socket);

    boost::asio::io_context& ioc_;
    ServerContext& ctx_;
    boost::asio::ssl::context* tls_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;  // backs off when accept fails (e.g. out of descriptors)
    std::vector<AddressBlock> trustedProxies_;
    bool warnedUntrusted_ = false;
};

}  // namespace quorvel::signal
