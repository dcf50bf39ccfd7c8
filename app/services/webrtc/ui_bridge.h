#pragma once

// How results and events of the WebRTC library's threads reach the peer's (UI) thread.

#include <QMetaObject>
#include <QObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quorvel::webrtc_internal {

// Posts functors to the thread of one QObject, from any thread, until detach() is called.
// Shared by every observer of one peer; the peer detaches it before it is destroyed, so a
// callback that arrives late finds no target instead of a dangling one. Events already posted
// are dropped by Qt if the target is deleted before they run.
class UiBridge {
public:
    explicit UiBridge(QObject* target) : target_(target) {}

    // Never blocks on the target's thread (queued), so it is safe on the signaling thread.
    template <typename F>
    void post(F&& f) {
        std::lock_guard lock(mutex_);  // held only to read target_ and enqueue
        if (target_) QMetaObject::invokeMethod(target_, std::forward<F>(f), Qt::QueuedConnection);
    }

    void detach() {
        std::lock_guard lock(mutex_);
        target_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* target_;
};

// An operation whose result arrives later. Completed once, on the UI thread; the coroutine that
// awaits it is resumed there.
class PendingOperation {
public:
    virtual ~PendingOperation() = default;
    virtual bool finished() const = 0;
    virtual void fail(std::exception_ptr error) = 0;
};

template <typename T>
class Completion {
    struct State final : PendingOperation {
        std::optional<T> value;
        std::exception_ptr error;
        std::coroutine_handle<> waiter;
        bool finished() const override { return value.has_value() || error != nullptr; }
        void fail(std::exception_ptr e) override {
            if (finished()) return;
            error = std::move(e);
            wake();
        }
        void wake() {
            if (auto h = std::exchange(waiter, {})) h.resume();
        }
    };

public:
    Completion() : state_(std::make_shared<State>()) {}

    void resolve(T value) const {
        if (state_->finished()) return;
        state_->value = std::move(value);
        state_->wake();
    }
    void fail(std::exception_ptr error) const { state_->fail(std::move(error)); }
    std::weak_ptr<PendingOperation> pending() const { return state_; }

    bool await_ready() const noexcept { return state_->finished(); }
    void await_suspend(std::coroutine_handle<> h) const { state_->waiter = h; }
    T await_resume() const {
        if (state_->error) std::rethrow_exception(state_->error);
        return std::move(*state_->value);
    }

private:
    std::shared_ptr<State> state_;
};

}  // namespace quorvel::webrtc_internal
