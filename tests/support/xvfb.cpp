/*
 * Starts Xvfb as a child process and learns its display number from the -displayfd pipe; ok() and
 * name() depend on that number having been read. The int constructor builds a depth-24 geometry
 * string and delegates. ScopedDisplay sets DISPLAY and puts back the earlier value when it goes
 * out of scope.
 */
#include "support/xvfb.h"

#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace quorvel::test {

XvfbDisplay::XvfbDisplay(int width, int height, const std::string& logFile)
    : XvfbDisplay(std::to_string(width) + "x" + std::to_string(height) + "x24", logFile) {}

XvfbDisplay::XvfbDisplay(const std::string& geometry, const std::string& logFile) {
    // "1280x720x24" gives 1280 and 720; on a malformed string both stay 0.
    std::sscanf(geometry.c_str(), "%dx%d", &width_, &height_);
    int fds[2] = {-1, -1};
    // O_CLOEXEC keeps the pipe out of other children; keepFds passes the write end to Xvfb alone.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ChildProcess::Options options;
    options.env = {"PATH=/usr/bin:/bin"};
    options.logFile = logFile;
    options.quiet = true;
    options.keepFds = {fds[1]};
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                 geometry, "-nolisten", "tcp", "+extension", "GLX", "+extension",
                                 "RANDR", "+extension", "DAMAGE", "+extension", "XFIXES",
                                 "+extension", "XTEST", "-noreset"},
        options);
    ::close(fds[1]);
    std::string digits;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Xvfb writes the number and a newline, so "99\n" gives ":99". The 100 ms poll lets a server
    // that died end the wait before the 30 s limit.
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            if (!process_->running()) break;
            continue;
        }
        char c = 0;
        // A return of 0 means every write end is closed, because the parent closed its own copy.
        if (::read(fds[0], &c, 1) != 1) break;
        if (c == '\n') break;
        digits += c;
    }
    ::close(fds[0]);
    if (!digits.empty()) {
        number_ = std::atoi(digits.c_str());
        name_ = ":" + digits;
    }
}

XvfbDisplay::~XvfbDisplay() = default;

void XvfbDisplay::stop() {
    if (process_) process_->stop();
}

ScopedDisplay::ScopedDisplay(const std::string& display) {
    // The value is copied first because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("DISPLAY")) old_ = old, hadOld_ = true;
    ::setenv("DISPLAY", display.c_str(), 1);
}

// When DISPLAY was unset before, it is removed rather than left set.
ScopedDisplay::~ScopedDisplay() {
    if (hadOld_) {
        ::setenv("DISPLAY", old_.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
}

}  // namespace quorvel::test
