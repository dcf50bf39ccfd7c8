// A program a test starts: servers (quorvel-signal, redis-server, Xvfb), the app itself, helper
// tools. Plain POSIX and the standard library, so Qt tests, GoogleTest suites without Qt and
// benchmarks all use it.
//
// The child cannot outlive the test (it gets a signal when the test process dies), runs in a
// process group of its own, and is stopped with SIGTERM, then SIGKILL after a grace period, when
// its owner goes.
//
// Threads: one thread at a time.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::test {

class ChildProcess {
public:
    struct Options {
        // The child's whole environment as NAME=value; empty: this process's.
        std::vector<std::string> env;
        // Standard output and error are appended to this file when it is given.
        std::string logFile;
        // Without a log file: output is thrown away (true) or goes where the test's goes (false).
        bool quiet = false;
        // Standard output goes to a pipe that readLine() reads (standard error as above).
        bool captureOutput = false;
        // Descriptors the child keeps open across exec (e.g. Xvfb's -displayfd).
        std::vector<int> keepFds;
        // What the child receives when the test process dies.
        int deathSignal = SIGKILL;
    };

    // Starts argv (argv[0] is looked up in PATH when it has no slash). Throws std::runtime_error
    // when it cannot fork; a program that cannot be executed exits with 127.
    ChildProcess(std::vector<std::string> argv, Options options);
    explicit ChildProcess(std::vector<std::string> argv)
        : ChildProcess(std::move(argv), Options{}) {}
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // One line of standard output (captureOutput), without its line break; nothing when the
    // child closed its output or `limit` passed first.
    std::optional<std::string> readLine(std::chrono::milliseconds limit);
    // Stops reading its standard output: what it writes there from now on fails (EPIPE).
    void closeOutput();
    // Sends `signal` to the child (e.g. SIGSTOP and SIGCONT to freeze it).
    void signal(int signal);
    // SIGTERM, then SIGKILL to its whole group after `grace`. Answers the exit status as
    // waitpid() reports it, or -1 when it was not running.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
    // SIGKILL now (a crash), and waits for it.
    int kill();

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string pending_;
};

// Runs a command to its end (at most `limit`, then it is killed). Answers its exit code (-1 when
// it could not run or was killed); its standard output goes to *output when given. `env`: the
// whole environment, empty for this process's.
int run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
        std::string* output = nullptr, std::chrono::milliseconds limit = std::chrono::seconds(20));

// The environment of this process, as NAME=value lines.
std::vector<std::string> currentEnvironment();

}  // namespace quorvel::test
