/*
 * Writes UTC-stamped diagnostics to stderr and decides which failures deserve a line. fail drops
 * connection-loss errors, clean closes and any TLS-category error before passing the rest to
 * logLine, so callers can report every failure without filtering.
 */
#include "log.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/websocket/error.hpp>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>

namespace quorvel::signal {
namespace net = boost::asio;
namespace beast = boost::beast;

void logLine(std::string_view text) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    // Uses the reentrant gmtime_r, so calls from several threads never share std::gmtime's static
    // result.
    gmtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%SZ", &tm);
    // The precision argument limits output to the view's size, because a string_view need not end
    // in a null byte.
    std::fprintf(stderr, "%s quorvel-signal: %.*s\n", stamp, static_cast<int>(text.size()),
                 text.data());
}

bool isDrop(const boost::system::error_code& ec) {
    // operation_aborted is included, so cancelling our own operations counts as a drop and is
    // never logged.
    return ec == net::error::eof || ec == net::error::connection_reset ||
           ec == net::error::broken_pipe || ec == net::error::connection_aborted ||
           ec == net::error::timed_out || ec == net::error::not_connected ||
           ec == beast::error::timeout || ec == net::ssl::error::stream_truncated ||
           ec == net::error::operation_aborted;
}

void fail(const boost::system::error_code& ec, std::string_view what) {
    if (isDrop(ec) || ec == beast::websocket::error::closed ||
        ec == beast::http::error::end_of_stream || ec == net::error::bad_descriptor) {
        return;
    }
    // TLS handshakes from scanners and mismatched clients are routine too.
    if (ec.category() == net::error::get_ssl_category()) return;
    logLine(std::string(what) + ": " + ec.message());
}

}  // namespace quorvel::signal
