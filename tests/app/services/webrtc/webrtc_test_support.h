#pragma once

// Two real peers in one process, host and controller, connected over loopback with the SDP and
// candidates handed over directly; plus helpers to drive coroutines and the event loop with
// deadlines.

#include "services/webrtc/webrtc_peer.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>

#include <QCoro/QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace quorvel::testing {

using namespace std::chrono_literals;

using quorvel::test::waitUntil;

namespace detail {
template <typename T>
struct RunState {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};
template <typename T>
QCoro::Task<> drive(QCoro::Task<T> task, std::shared_ptr<RunState<T>> state) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
        } else {
            state->value = co_await std::move(task);
        }
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}
}  // namespace detail

// Runs a task to its end on the event loop; rethrows its error; throws on time-out.
template <typename T>
T run(QCoro::Task<T> task, std::chrono::milliseconds timeout = 30s) {
    using Slot = std::conditional_t<std::is_void_v<T>, bool, T>;
    if constexpr (std::is_void_v<T>) {
        auto state = std::make_shared<detail::RunState<bool>>();
        auto wrapped = [](QCoro::Task<> t,
                          std::shared_ptr<detail::RunState<bool>> s) -> QCoro::Task<> {
            try {
                co_await std::move(t);
            } catch (...) {
                s->error = std::current_exception();
            }
            s->done = true;
        };
        auto driver = wrapped(std::move(task), state);
        if (!waitUntil([&] { return state->done; }, timeout)) throw std::runtime_error("timed out");
        if (state->error) std::rethrow_exception(state->error);
    } else {
        auto state = std::make_shared<detail::RunState<Slot>>();
        auto driver = detail::drive<T>(std::move(task), state);
        if (!waitUntil([&] { return state->done; }, timeout)) throw std::runtime_error("timed out");
        if (state->error) std::rethrow_exception(state->error);
        return std::move(*state->value);
    }
}

// True for 127.0.0.0/8 and ::1 candidates.
bool isLoopbackCandidate(const QString& candidateLine);
// The ICE user fragment of an SDP text.
QString iceUfragOf(const QString& sdp);

class PeerPair {
public:
    PeerPair();
    ~PeerPair();

    // Offer, answer and candidates, then waits until all eight channels are open on both sides.
    void connect(std::chrono::milliseconds timeout = 20s);
    // One ICE restart started by the host, answered by the controller.
    void restartIce();

    std::unique_ptr<WebRtcPeer> host;
    std::unique_ptr<WebRtcPeer> controller;
    std::vector<QString> hostCandidates;
    std::vector<QString> controllerCandidates;
    std::vector<WebRtcPeer::ConnectionState> hostStates;
    std::vector<WebRtcPeer::ConnectionState> controllerStates;
    QString lastOffer;
    QString lastAnswer;
    std::vector<std::string> candidateErrors;

private:
    void forward(WebRtcPeer* to, const QJsonObject& candidate, bool toReady,
                 std::vector<QJsonObject>& queue);
    void flush(WebRtcPeer* to, std::vector<QJsonObject>& queue);
    bool hostHasRemote_ = false;
    bool controllerHasRemote_ = false;
    std::vector<QJsonObject> toHost_;
    std::vector<QJsonObject> toController_;
};

}  // namespace quorvel::testing
