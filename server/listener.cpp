/*
 * Accepts TCP connections on a strand and, with the PROXY protocol, admits only trusted proxies
 * and reads their header first. It then charges the client address through ConnectionLimits and
 * starts a plain or TLS HttpSession. open must succeed before run, which starts an accept loop
 * that re-arms itself until stop closes the acceptor. Each accepted socket gets its own strand.
 */
#include "listener.h"

#include "http_session.h"
#include "log.h"
#include "proxy_protocol.h"

#include <algorithm>
#include <array>
#include <functional>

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
      retry_(acceptor_.get_executor()),
      trustedProxies_(
          parseAddressBlocks(ctx.config.trustedProxies).value_or(std::vector<AddressBlock>{})) {}

bool Listener::open(const tcp::endpoint& endpoint, std::string& error) {
    boost::system::error_code ec;
    acceptor_.open(endpoint.protocol(), ec);
    // Each step runs only if the previous one succeeded; the first error is reported in `error`
    // together with the endpoint.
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
    // Posted to the acceptor's strand so it does not race a running handler; closing makes the
    // pending accept end with operation_aborted.
    net::post(acceptor_.get_executor(), [self = shared_from_this()] {
        boost::system::error_code ignored;
        self->retry_.cancel();
        self->acceptor_.close(ignored);
    });
}

void Listener::doAccept() {
    // Each connection gets its own strand, so sessions run in parallel on the io_context's
    // threads.
    acceptor_.async_accept(net::make_strand(ioc_),
                           beast::bind_front_handler(&Listener::onAccept, shared_from_this()));
}

void Listener::onAccept(boost::system::error_code ec, tcp::socket socket) {
    // A cancelled accept or a closed acceptor ends the loop without re-arming it.
    if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
    if (ec) {
        fail(ec, "accept");
        // Any other accept error waits 100 ms before the next accept, so a persistent error does
        // not spin the loop.
        retry_.expires_after(std::chrono::milliseconds(100));
        retry_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec) self->doAccept();
        });
        return;
    }
    if (ctx_.config.proxyProtocol) {
        // Only the proxy may name a client's address: anyone else reaching this port directly
        // could name a new one for every attempt and so slip past every per-address limit.
        boost::system::error_code addrEc;
        auto remote = socket.remote_endpoint(addrEc);
        const bool trusted = !addrEc && std::any_of(trustedProxies_.begin(), trustedProxies_.end(),
                                                    [&](const AddressBlock& b) {
                                                        return b.contains(remote.address());
                                                    });
        if (!trusted) {
            // Only the first untrusted peer is logged, so repeated direct connections do not fill
            // the log.
            if (!warnedUntrusted_) {
                warnedUntrusted_ = true;
                logLine("closing connections from addresses not in --trusted-proxies (" +
                        (addrEc ? std::string("unknown") : remote.address().to_string()) + ")");
            }
            socket.close(addrEc);
            return doAccept();
        }
        readProxyHeader(std::move(socket));
        // Accepting resumes at once while the header is read in the background.
        return doAccept();
    }
    boost::system::error_code addrEc;
    auto remote = socket.remote_endpoint(addrEc);
    // A socket whose peer address cannot be read is dropped and closed when `socket` goes out of
    // scope.
    if (addrEc) return doAccept();
    admit(std::move(socket), remote.address().to_string());
    doAccept();
}

void Listener::admit(tcp::socket socket, const std::string& address) {
    boost::system::error_code ec;
    std::unique_ptr<AddressLease> lease = ctx_.limits.acquire(address);
    if (!lease) {
        // Over the per-address or total limit: close at once, before any TLS or HTTP work is
        // spent on it.
        socket.close(ec);
        return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    if (tls_) {
        std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(std::move(socket), ctx_,
                                                                            std::move(lease), tls_)
            ->run();
    } else {
        std::make_shared<HttpSession<beast::tcp_stream>>(std::move(socket), ctx_, std::move(lease),
                                                         nullptr)
            ->run();
    }
}

namespace {

// The proxy writes its header in one piece before any client byte, so it is peeked at and
// then exactly its length is consumed; what follows (a TLS hello, an HTTP request) stays in
// the socket for the session. A header still incomplete is looked at again shortly, for at
// most five seconds.
class ProxyHeaderReader : public std::enable_shared_from_this<ProxyHeaderReader> {
public:
    using Admit = std::function<void(tcp::socket, const std::string&)>;
    ProxyHeaderReader(tcp::socket socket, Admit admit)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), admit_(std::move(admit)) {}

    void start() {
        boost::system::error_code ec;
        // Non-blocking, so the peeking receive returns would_block instead of stalling the strand
        // when nothing has arrived yet.
        socket_.non_blocking(true, ec);
        waitReadable();
    }

private:
    void waitReadable() {
        socket_.async_wait(tcp::socket::wait_read,
                           [self = shared_from_this()](boost::system::error_code ec) {
                               if (!ec) self->step();
                           });
    }

    void step() {
        boost::system::error_code ec;
        // Peeks, leaving the bytes in the socket until the header's length is known.
        std::size_t n = socket_.receive(net::buffer(buf_), tcp::socket::message_peek, ec);
        if (ec == net::error::would_block || ec == net::error::try_again) return waitReadable();
        if (ec || n == 0) return socket_.close(ec);  // gone before a header: a health check
        ProxyHeader h = parseProxyHeader(buf_.data(), n);
        // A partial header is peeked again every 5 ms until the 5 s deadline. After that, or for
        // any status other than ok, the socket is closed.
        if (h.status == ProxyHeader::Status::incomplete &&
            std::chrono::steady_clock::now() < deadline_) {
            timer_.expires_after(std::chrono::milliseconds(5));
            timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
                if (!ec) self->step();
            });
            return;
        }
        if (h.status != ProxyHeader::Status::ok) return socket_.close(ec);
        // Consumes exactly the header, so the TLS hello or HTTP request behind it stays unread for
        // the session.
        socket_.receive(net::buffer(buf_.data(), h.length), 0, ec);
        std::string address;
        if (h.source) {
            address = h.source->to_string();
        } else if (auto remote = socket_.remote_endpoint(ec); !ec) {
            address = remote.address().to_string();  // the proxy's own (LOCAL) connection
        }
        if (ec || address.empty()) return socket_.close(ec);
        // Blocking mode is restored before the session takes the socket.
        socket_.non_blocking(false, ec);
        admit_(std::move(socket_), address);
    }

    tcp::socket socket_;
    net::steady_timer timer_;
    Admit admit_;
    std::chrono::steady_clock::time_point deadline_ =
        std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::array<std::uint8_t, kMaxProxyHeader> buf_{};
};

}  // namespace

void Listener::readProxyHeader(tcp::socket socket) {
    // The callback's shared pointer keeps the Listener alive until the header has been read.
    std::make_shared<ProxyHeaderReader>(std::move(socket), [self = shared_from_this()](
                                                               tcp::socket s,
                                                               const std::string& address) {
        self->admit(std::move(s), address);
    })->start();
}

}  // namespace quorvel::signal
