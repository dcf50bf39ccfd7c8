// The thread an on-screen overlay draws on, the same for every Linux backend: started by the
// first request, then woken through a pipe for each later one (a full pipe is already a wake).
// `run` is the thread's body: it fulfils the promise once the overlay is up (false: it could
// not start, and the thread ends) and returns when the overlay's connection ends.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace quorvel::native {

class OverlayThread {
public:
    explicit OverlayThread(std::function<void(std::promise<bool>&)> run) : run_(std::move(run)) {}

    // A start request launches the thread the first time; either request wakes a running one.
    void request(bool start) {
        if (start) {
            std::call_once(once_, [this] { launch(); });
        } else {
            std::lock_guard lock(mutex_);
            if (!running_) return;
        }
        if (wakeWrite_ >= 0) {
            const char byte = 1;
            [[maybe_unused]] const ssize_t n = write(wakeWrite_, &byte, 1);  // full: woken
        }
    }

    // For the thread's poll.
    int wakeFd() const { return wakeRead_; }
    // Takes every pending wake.
    void drainWake() {
        char buf[64];
        while (read(wakeRead_, buf, sizeof buf) > 0) {
        }
    }
    // Called by the thread as its body ends.
    void stopped() {
        std::lock_guard lock(mutex_);
        running_ = false;
    }

private:
    void launch() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        wakeRead_ = fds[0];
        wakeWrite_ = fds[1];
        std::promise<bool> ready;
        std::future<bool> started = ready.get_future();
        try {
            std::thread([this, p = std::move(ready)]() mutable {
                pthread_setname_np(pthread_self(), "quorvel-overlay");
                run_(p);
            }).detach();
        } catch (...) {
            return;  // no thread: the overlay stays invisible
        }
        const bool ok = started.get();
        std::lock_guard lock(mutex_);
        running_ = ok;
    }

    std::function<void(std::promise<bool>&)> run_;
    std::once_flag once_;
    std::mutex mutex_;  // guards running_
    bool running_ = false;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
};

}  // namespace quorvel::native
