// The one liveness guard for coroutines that may outlive a session or the object that started
// them. An owner keeps a SessionGenerations and advances it at every teardown; a coroutine takes
// a SessionScope when it starts and awaits through it: the awaited value comes back only while
// the scope still holds (the owner exists and, for a session scope, no teardown happened since),
// otherwise nothing, and the coroutine stops without touching the owner.
//
//     const SessionScope scope = generations_.scope();
//     const std::optional<QString> sdp = co_await scope.await(peer->createOfferAsHost());
//     if (!sdp) co_return;
//
// Exceptions of the awaited task pass through unchanged. Threads: the owner's thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <memory>
#include <optional>
#include <utility>

namespace quorvel {

class SessionScope {
public:
    // Holds while the owner exists and the counter still reads `generation`; a scope without a
    // counter follows only the owner.
    SessionScope(QObject* owner, std::shared_ptr<const quint64> counter, quint64 generation)
        : owner_(owner), counter_(std::move(counter)), generation_(generation) {}

    bool alive() const { return owner_ && (!counter_ || *counter_ == generation_); }
    quint64 generation() const { return generation_; }

    template <typename T>
    QCoro::Task<std::optional<T>> await(QCoro::Task<T> task) const {
        return awaitValue(*this, std::move(task));
    }
    // For a task without a value: whether the scope still holds after it.
    QCoro::Task<bool> await(QCoro::Task<> task) const { return awaitDone(*this, std::move(task)); }

private:
    // The scope is copied into the frame: the caller's local may be gone when this resumes.
    template <typename T>
    static QCoro::Task<std::optional<T>> awaitValue(SessionScope scope, QCoro::Task<T> task) {
        T value = co_await std::move(task);
        if (!scope.alive()) co_return std::nullopt;
        co_return std::optional<T>(std::move(value));
    }
    static QCoro::Task<bool> awaitDone(SessionScope scope, QCoro::Task<> task) {
        co_await std::move(task);
        const bool alive = scope.alive();
        co_return alive;
    }

    QPointer<QObject> owner_;
    std::shared_ptr<const quint64> counter_;
    quint64 generation_ = 0;
};

// The session count of one owner.
class SessionGenerations {
public:
    explicit SessionGenerations(QObject* owner) : owner_(owner) {}
    // Scopes taken before end with the owner, even those whose owner check would come late.
    ~SessionGenerations() { ++*counter_; }
    SessionGenerations(const SessionGenerations&) = delete;
    SessionGenerations& operator=(const SessionGenerations&) = delete;

    quint64 current() const { return *counter_; }
    // A teardown: every scope taken before ends.
    void advance() { ++*counter_; }
    // Holds until the next advance() or the owner's end.
    SessionScope scope() const { return SessionScope(owner_, counter_, *counter_); }
    // Holds until the owner's end, across sessions.
    SessionScope ownerScope() const { return SessionScope(owner_, nullptr, 0); }

private:
    QObject* owner_;
    std::shared_ptr<quint64> counter_ = std::make_shared<quint64>(0);
};

}  // namespace quorvel
