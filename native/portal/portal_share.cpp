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
// How long a share allowed for a request waits for its capture start: longer than the link
// may take to come up.
constexpr std::chrono::seconds kHold{60};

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
            // The capture start a request's share was held for takes the hold's place.
            if (held_)
                held_ = false;
            else
                ++users_;
            return live_;
        }
        // A share that ended on its own was stopped on the desktop (its sharing indicator):
        // the user declined to go on, like a refusal in the dialog.
        const bool stopped = live_ != nullptr;
        std::shared_ptr<Share> stale = std::move(live_);
        users_ = 0;
        held_ = false;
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

        StartResult result = StartResult::failed;
        std::shared_ptr<Share> share = startShare(result);
        lock.lock();
        if (!share) {
            if (result == StartResult::refused || result == StartResult::timedOut)
                declinedAt_ = Clock::now();
            return nullptr;
        }
        declinedAt_.reset();
        live_ = share;
        users_ = 1;
        held_ = false;
        return share;
    }

    bool askConsent() {
        std::unique_lock<std::mutex> lock(mutex_);
        // A share capture holds belongs to a running session, which a request cannot replace.
        if (live_ && !live_->stream.lost() && users_ > (held_ ? 1 : 0)) return true;
        std::shared_ptr<Share> stale = std::move(live_);
        users_ = 0;
        held_ = false;
        declinedAt_.reset();
        lock.unlock();
        stale.reset();

        StartResult result = StartResult::failed;
        std::shared_ptr<Share> share = startShare(result);
        if (!share) return result != StartResult::refused && result != StartResult::timedOut;
        lock.lock();
        live_ = share;
        users_ = 1;
        held_ = true;
        holdUntil_ = Clock::now() + kHold;
        if (!reaper_.joinable()) reaper_ = std::thread([this] { reap(); });
        wake_.notify_all();
        return true;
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
    // A new share, after the user's answer in the compositor's dialog; null on failure, with
    // the reason told on standard error and the kind in `result`.
    static std::shared_ptr<Share> startShare(StartResult& result) {
        auto share = std::make_shared<Share>();
        std::string why;
        result = share->session.start(kConsentWait, restoreTokenFile(), why);
        if (result != StartResult::started) {
            std::fprintf(stderr, "quorvel_native: %s: %s\n",
                         result == StartResult::refused    ? "screen sharing was declined"
                         : result == StartResult::timedOut ? "screen sharing was not answered"
                         : result == StartResult::unavailable
                             ? "this desktop does not allow remote control"
                             : "screen sharing could not start",
                         why.c_str());
            return nullptr;
        }
        const int fd = share->session.openPipeWire();
        if (fd < 0 || !share->stream.connect(fd, share->session.stream().node)) {
            std::fprintf(stderr, "quorvel_native: the screen stream cannot be received\n");
            result = StartResult::failed;
            return nullptr;
        }
        // The first picture takes a moment after the start; the first capture call should not
        // find the stream still empty.
        share->stream.waitFirstFrame(kFirstFrameWait);
        return share;
    }

    // Closes the share once nobody took it up again within the linger time, and lets go of a
    // request's share whose capture start never came.
    void reap() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!quitting_) {
            if (live_ && held_ && Clock::now() >= holdUntil_) {
                held_ = false;
                if (--users_ == 0) closeAt_ = Clock::now();
            }
            if (live_ && users_ == 0 && Clock::now() >= closeAt_) {
                std::shared_ptr<Share> closing = std::move(live_);
                lock.unlock();
                closing.reset();
                lock.lock();
                continue;
            }
            if (live_ && users_ == 0) {
                wake_.wait_until(lock, closeAt_);
            } else if (live_ && held_) {
                wake_.wait_until(lock, holdUntil_);
            } else {
                wake_.wait(lock);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::shared_ptr<Share> live_;
    int users_ = 0;
    // One of the users is a request's hold, waiting for its capture start.
    bool held_ = false;
    Clock::time_point holdUntil_{};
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

bool askConsent() {
    return registry().askConsent();
}

void releaseShare(std::shared_ptr<Share>& share) noexcept {
    registry().release(share);
}

std::shared_ptr<Share> currentShare() {
    return registry().current();
}

}  // namespace quorvel::native::portal
