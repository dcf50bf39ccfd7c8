// An Xvfb of the test's own, for tests that need a special screen geometry or RandR
// monitors. The server picks a free display number itself (-displayfd).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorvel::native::test {

class OwnXvfb {
public:
    // Starts Xvfb with one screen of `geometry` ("WxHxD"); display() is empty on failure.
    explicit OwnXvfb(const std::string& geometry) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 9);
            const std::vector<std::string> args = {
                "Xvfb",   "-displayfd", "9",      "-screen",    "0",
                geometry, "-nolisten",  "tcp",    "-noreset",   "+extension",
                "RANDR",  "+extension", "DAMAGE", "+extension", "XFIXES"};
            std::vector<char*> argv;
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            const int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2);
            execvp("Xvfb", argv.data());
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char c;
            const ssize_t n = read(fds[0], &c, 1);
            if (n <= 0 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~OwnXvfb() { stop(); }

    // Ends the server now (its clients see the connection break).
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    OwnXvfb(const OwnXvfb&) = delete;
    OwnXvfb& operator=(const OwnXvfb&) = delete;

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// Sets DISPLAY for the scope, restoring the previous value afterwards.
class ScopedDisplay {
public:
    explicit ScopedDisplay(const std::string& display) {
        if (const char* old = std::getenv("DISPLAY")) old_ = old, hadOld_ = true;
        setenv("DISPLAY", display.c_str(), 1);
    }
    ~ScopedDisplay() {
        if (hadOld_) {
            setenv("DISPLAY", old_.c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }

private:
    std::string old_;
    bool hadOld_ = false;
};

}  // namespace quorvel::native::test
