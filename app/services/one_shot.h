// An outcome that is settled once and awaited once: the first settle() wins, later ones are
// ignored. The waiter is resumed from the event loop, never from inside settle(), so whoever
// settles (a socket's signal handler, a teardown) finishes before the waiter runs; a second
// settle() can never queue a second resumption into a coroutine that has moved on.
//
// Destroying the OneShot before it settled settles it with the fallback value, so a waiter is
// never left suspended for good. Threads: the thread of its event loop only.
#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <coroutine>
#include <memory>
#include <optional>
#include <utility>

namespace quorvel {

template <typename T>
class OneShot {
public:
    explicit OneShot(T fallback = T{}) : state_(std::make_shared<State>()) {
        state_->fallback = std::move(fallback);
    }
    ~OneShot() { settle(std::move(state_->fallback)); }
    OneShot(const OneShot&) = delete;
    OneShot& operator=(const OneShot&) = delete;

    // Returns whether this call settled it.
    bool settle(T value) { return settleState(state_, std::move(value)); }
    bool settled() const { return state_->value.has_value(); }
    // The value once settled.
    const std::optional<T>& value() const { return state_->value; }
    // Settles with the fallback after `ms` unless settled before.
    void settleAfter(int ms) {
        std::weak_ptr<State> weak = state_;
        QTimer::singleShot(ms, [weak] {
            if (auto state = weak.lock()) settleState(state, T(state->fallback));
        });
    }

    // co_await shot: the settled value (at once when already settled).
    auto operator co_await() { return Awaiter(state_); }

private:
    struct State {
        std::optional<T> value;
        T fallback{};
        std::coroutine_handle<> waiter;
    };

    // Lives in the waiting frame while it is suspended; a frame destroyed there (its task was
    // dropped) takes its registration with it, so no resumption reaches freed memory.
    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
        Awaiter(Awaiter&& other) noexcept : state_(std::move(other.state_)) {}
        Awaiter(const Awaiter&) = delete;
        Awaiter& operator=(const Awaiter&) = delete;
        Awaiter& operator=(Awaiter&&) = delete;
        ~Awaiter() {
            if (state_) state_->waiter = {};
        }
        bool await_ready() const { return state_->value.has_value(); }
        void await_suspend(std::coroutine_handle<> waiter) { state_->waiter = waiter; }
        T await_resume() { return T(*state_->value); }

    private:
        std::shared_ptr<State> state_;
    };

    static bool settleState(const std::shared_ptr<State>& state, T value) {
        if (state->value) return false;
        state->value = std::move(value);
        if (state->waiter) {
            // The waiter is looked up when the call runs: it may have been destroyed since.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [state] {
                    if (std::coroutine_handle<> waiter = std::exchange(state->waiter, {}))
                        waiter.resume();
                },
                Qt::QueuedConnection);
        }
        return true;
    }

    std::shared_ptr<State> state_;
};

}  // namespace quorvel
