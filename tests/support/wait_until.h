// The one way tests and benchmarks wait for something to happen: a condition checked until it
// holds or a deadline passes, never a fixed sleep.
//
// In a Qt program, on the application's thread, the event loop runs between checks (signals,
// timers and sockets make progress, and the wait sleeps in the loop rather than spinning);
// anywhere else (plain POSIX tests, other threads, before the application exists) it sleeps
// between checks.
//
// QUORVEL_TEST_TIME_SCALE stretches every deadline by a factor (a sanitized build runs several
// times slower; scripts/test sets it there).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#if __has_include(<QCoreApplication>)
#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#define QUORVEL_WAIT_WITH_QT 1
#endif

namespace quorvel::test {

using namespace std::chrono_literals;

// `limit` stretched by $QUORVEL_TEST_TIME_SCALE.
inline std::chrono::milliseconds scaledDeadline(std::chrono::milliseconds limit) {
    static const double scale = [] {
        const char* text = std::getenv("QUORVEL_TEST_TIME_SCALE");
        const double value = text ? std::strtod(text, nullptr) : 1.0;
        return value >= 1.0 ? value : 1.0;
    }();
    return std::chrono::milliseconds(
        static_cast<long long>(static_cast<double>(limit.count()) * scale));
}

// The two builds of waitUntil differ in what they do between checks; distinct inline namespaces
// keep a Qt and a plain translation unit in one program from sharing a definition.
#ifdef QUORVEL_WAIT_WITH_QT
inline namespace with_event_loop {
#else
inline namespace plain {
#endif

// Checks `cond` until it holds or `limit` (scaled) passes; true when it held.
inline bool waitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 10s) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + scaledDeadline(limit);
#ifdef QUORVEL_WAIT_WITH_QT
    QCoreApplication* app = QCoreApplication::instance();
    if (app && QThread::currentThread() == app->thread()) {
        // The tick bounds each sleep in the loop so the deadline holds when nothing happens
        // (processEvents with a time limit would not sleep at all and eat a core).
        QTimer tick;
        tick.start(5);
        while (!cond()) {
            if (Clock::now() >= end) return cond();
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        return true;
    }
#endif
    // The pause grows from 2 to 50 ms: a quick condition is seen at once, and one that asks
    // another process (a socket, a tool) is not asked hundreds of times a second.
    auto pause = 2ms;
    while (!cond()) {
        if (Clock::now() >= end) return cond();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return true;
}

}  // namespace with_event_loop / plain

}  // namespace quorvel::test
