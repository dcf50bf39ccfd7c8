#include "portal/portal_share.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvel::native::portal {

namespace {

using Clock = std::chrono::steady_clock;

// The dialogs stay up until answered; past this, the start counts as declined by nobody.
constexpr std::chrono::seconds kConsentWait{90};
// How long a released share stays open for a restart to pick it up.
constexpr std::chrono::seconds kLinger{4};
constexpr uint32_t kFirstFrameWait = 2000;  // ms
// How long a refusal (or a stop on the desktop) answers for the attempts that follow it.
constexpr std::chrono::seconds kDeclineMemory{3};

class Registry {
public:
    ~Registry() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            quitting_ = true;
        }
        wake_.notify_all();
        if (reaper_.joinable()) reaper_.join();
    }

    std::shared_ptr<Share> open() {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto now = Clock::now();
        if (live_ && !live_->stream.lost()) {
            ++users_;
            return live_;
        }
        // A share that ended on its own was stopped on the desktop (its sharing indicator):
        // the user declined to go on, like a refusal in the dialog.
        const bool stopped = live_ != nullptr;
        std::shared_ptr<Share> stale = std::move(live_);
        // The capture worker tries again and again after a lost or refused source; while it
        // does, the answer stands instead of asking the user every few hundred milliseconds.
        // Once nobody has asked for a moment, the next start asks again.
        if (stopped || (declinedAt_ && now - *declinedAt_ < kDeclineMemory)) {
            if (stopped)
                std::fprintf(stderr, "quorvel_native: screen sharing was stopped on the desktop\n");
            declinedAt_ = now;
            lock.unlock();
            stale.reset();
            return nullptr;
        }
        lock.unlock();

        auto share = std::make_shared<Share>();
        std::string why;
        const StartResult result = share->session.start(kConsentWait, restoreTokenFile(), why);
        if (result != StartResult::started) {
            std::fprintf(stderr, "quorvel_native: %s: %s\n",
                         result == StartResult::refused    ? "screen sharing was declined"
                         : result == StartResult::timedOut ? "screen sharing was not answered"
                         : result == StartResult::unavailable
                             ? "this desktop does not allow remote control"
                             : "screen sharing could not start",
                         why.c_str());
            lock.lock();
            if (result == StartResult::refused || result == StartResult::timedOut)
                declinedAt_ = Clock::now();
            return nullptr;
        }
        const int fd = share->session.openPipeWire();
        if (fd < 0 || !share->stream.connect(fd, share->session.stream().node)) {
            std::fprintf(stderr, "quorvel_native: the screen stream cannot be received\n");
            return nullptr;
        }
        // The first picture takes a moment after the start; the first capture call should not
        // find the stream still empty.
        share->stream.waitFirstFrame(kFirstFrameWait);
        lock.lock();
        declinedAt_.reset();
        live_ = share;
        users_ = 1;
        return share;
    }

    void release(std::shared_ptr<Share>& share) {
        if (!share) return;
        std::unique_lock<std::mutex> lock(mutex_);
        if (share == live_ && --users_ == 0) {
            closeAt_ = Clock::now() + kLinger;
            if (!reaper_.joinable()) reaper_ = std::thread([this] { reap(); });
            wake_.notify_all();
        }
        lock.unlock();
        share.reset();
    }

    std::shared_ptr<Share> current() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return live_;
    }

private:
    // Closes the share once nobody took it up again within the linger time.
    void reap() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quitting_) {
            if (live_ && users_ == 0 && Clock::now() >= closeAt_) {
                std::shared_ptr<Share> closing = std::move(live_);
                lock.unlock();
                closing.reset();
                lock.lock();
                continue;
            }
            if (live_ && users_ == 0) {
                wake_.wait_until(lock, closeAt_);
            } else {
                wake_.wait(lock);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<Share> live_;
    int users_ = 0;
    Clock::time_point closeAt_{};
    std::optional<Clock::time_point> declinedAt_;
    std::thread reaper_;
    bool quitting_ = false;
};

Registry& registry() {
    static Registry instance;
    return instance;
}

}  // namespace

std::string restoreTokenFile() {
    const char* dir = std::getenv("QUORVEL_NATIVE_STATE_DIR");
    if (!dir || !dir[0]) return {};
    return std::string(dir) + "/desktop-portal-token";
}

std::shared_ptr<Share> openShare() {
    return registry().open();
}

void releaseShare(std::shared_ptr<Share>& share) noexcept {
    registry().release(share);
}

std::shared_ptr<Share> currentShare() {
    return registry().current();
}

}  // namespace quorvel::native::portal
