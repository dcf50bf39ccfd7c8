#include "services/screen/cursor_change_watch.h"

#include <QPointer>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <thread>

namespace quorvel {

namespace {

// One thread for the process waits for every watch, as the desktop's cursor is one for the
// process too. It is started by the first watch and lives as long as the process: a wait blocks
// in the native library for up to its time-out and cannot be cut short, so a thread per watch
// would outlive its watch anyway.
class Waiter {
public:
    struct Request {
        CursorBinding::WaitFn wait;
        int timeoutMs;
        CursorChangeWatch* target;
        quint64 serial;
    };

    static Waiter& instance() {
        static Waiter* waiter = new Waiter();  // never destroyed: its thread may still wait
        return *waiter;
    }

    void add(CursorChangeWatch* watch) {
        std::lock_guard lock(mutex_);
        alive_.insert(watch);
    }

    void remove(CursorChangeWatch* watch) {
        std::lock_guard lock(mutex_);
        alive_.erase(watch);
        std::erase_if(queue_, [watch](const Request& r) { return r.target == watch; });
    }

    void ask(Request request) {
        {
            std::lock_guard lock(mutex_);
            queue_.push_back(request);
        }
        asked_.notify_one();
    }

private:
    Waiter() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            asked_.wait(lock, [this] { return !queue_.empty(); });
            const Request request = queue_.front();
            queue_.pop_front();
            lock.unlock();
            const int result = request.wait(request.timeoutMs);
            lock.lock();
            // Posted only to a watch that still lives (it cannot go while the lock is held);
            // a posted answer is dropped with its watch.
            if (!alive_.contains(request.target)) continue;
            using Outcome = CursorChangeWatch::Outcome;
            const Outcome outcome = result == 1   ? Outcome::changed
                                    : result == 0 ? Outcome::timedOut
                                                  : Outcome::noNotice;
            QPointer<CursorChangeWatch> target(request.target);
            const quint64 serial = request.serial;
            QMetaObject::invokeMethod(
                request.target,
                [target, serial, outcome] {
                    if (target) target->answer(serial, outcome);
                },
                Qt::QueuedConnection);
        }
    }

    std::mutex mutex_;
    std::condition_variable asked_;
    std::deque<Request> queue_;
    std::set<CursorChangeWatch*> alive_;
};

}  // namespace

std::unique_ptr<CursorChangeWatch> CursorChangeWatch::create(CursorBinding::WaitFn wait,
                                                             QObject* parent) {
    // A wait of no time tells whether this desktop gives notices at all.
    if (!wait || wait(0) < 0) return nullptr;
    return std::unique_ptr<CursorChangeWatch>(new CursorChangeWatch(wait, parent));
}

CursorChangeWatch::CursorChangeWatch(CursorBinding::WaitFn wait, QObject* parent)
    : QObject(parent), wait_(wait) {
    Waiter::instance().add(this);
}

CursorChangeWatch::~CursorChangeWatch() {
    Waiter::instance().remove(this);
}

void CursorChangeWatch::watch(int timeoutMs) {
    if (watching_) return;
    watching_ = true;
    Waiter::instance().ask({wait_, timeoutMs, this, ++serial_});
}

void CursorChangeWatch::answer(quint64 serial, Outcome outcome) {
    // An answer to a wait of an earlier object at this address is not this watch's.
    if (!watching_ || serial != serial_) return;
    watching_ = false;
    Q_EMIT woke(outcome);
}

}  // namespace quorvel
