// Diagnostics on stderr. Never pass keys, tokens or message bodies here.
#pragma once

#include <boost/system/error_code.hpp>

#include <string_view>

namespace quorvel::signal {

void logLine(std::string_view text);

// Logs a failed operation unless it is an ordinary way for a connection to end (peer gone,
// closed, timed out, cancelled by us).
void fail(const boost::system::error_code& ec, std::string_view what);

// True for the errors that mean "the connection vanished" rather than "it was closed".
bool isDrop(const boost::system::error_code& ec);

}  // namespace quorvel::signal
