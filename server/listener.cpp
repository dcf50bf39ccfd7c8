#include "listener.h"

#include "http_session.h"
#include "log.h"

#include <boost/asio/strand.hpp>

namespace quorvel::signal {
namespace net = boost::asio;
namespace beast = boost::beast;
using tcp = net::ip::tcp;

Listener::Listener(net::io_context& ioc, ServerContext& ctx, net::ssl::context* tls)
    : ioc_(ioc),
      ctx_(ctx),
      tls_(tls),
      acceptor_(net::make_strand(ioc)),
      retry_(acceptor_.get_executor()) {}

bool Listener::open(const tcp::endpoint& endpoint, std::string& error) {
    boost::system::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        error = "cannot listen on " + endpoint.address().to_string() + ":" +
                std::to_string(endpoint.port()) + ": " + ec.message();
        return false;
    }
    return true;
}

tcp::endpoint Listener::localEndpoint() const {
    return acceptor_.local_endpoint();
}

void Listener::run() {
    doAccept();
}

void Listener::stop() {
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->retry_.cancel();
        self->acceptor_.close(ignored);
    });
}

void Listener::doAccept() {
    acceptor_.async_accept(net::make_strand(ioc_),
                           beast::bind_front_handler(&Listener::onAccept, shared_from_this()));
}

void Listener::onAccept(boost::system::error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
        fail(ec, "accept");
        retry_.expires_after(std::chrono::milliseconds(100));
        retry_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec) self->doAccept();
        });
        return;
    }
    boost::system::error_code addrEc;
    auto remote = socket.remote_endpoint(addrEc);
    std::unique_ptr<AddressLease> lease;
    if (!addrEc) lease = ctx_.limits.acquire(remote.address().to_string());
    if (!lease) {
        // Over the per-address or total limit (or already gone): close at once, before any
        // TLS or HTTP work is spent on it.
        socket.close(addrEc);
        return doAccept();
    }
    socket.set_option(tcp::no_delay(true), addrEc);
    if (tls_) {
        std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(std::move(socket), ctx_,
                                                                            std::move(lease), tls_)
            ->run();
    } else {
        std::make_shared<HttpSession<beast::tcp_stream>>(std::move(socket), ctx_, std::move(lease),
                                                         nullptr)
            ->run();
    }
    doAccept();
}

}  // namespace quorvel::signal
