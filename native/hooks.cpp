// rs_hooks_* exports: lifecycle of the capture thread and the event queue it fills.
//
// Threads: the app calls the exports (normally from its main thread); the capture thread of
// the platform backend fills the queue. Locks: g_lifecycleMutex (start/stop) is taken before
// g_queueMutex and never by the capture thread, so stop can join while holding it.
#include "rs_hooks.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "abi_guard.h"
#include "hooks_backend.h"

namespace {

namespace qh = quorvel::native::hooks;

constexpr std::size_t kQueueCapacity = 4096;
// How long start waits for the new thread to report in.
constexpr auto kStartWait = std::chrono::milliseconds(50);

struct Record {
    int32_t type;
    int32_t vk;
};

std::mutex g_lifecycleMutex;
std::thread g_thread;  // guarded by g_lifecycleMutex

std::atomic<bool> g_captureKeys{false};
std::array<uint8_t, 256> g_swallowed{};  // see swallowedSlot()

// Guards the ring, the published id and its condition.
std::mutex g_queueMutex;
std::condition_variable g_published;
uint32_t g_threadId = 0;
// Fixed ring so the capture thread never allocates while a key is held up.
std::array<Record, kQueueCapacity> g_ring{};
std::size_t g_head = 0;  // index of the oldest record
std::size_t g_count = 0;

void stopLocked() {
    if (!g_thread.joinable()) return;
    g_captureKeys = false;
    uint32_t id = 0;
    {
        // The thread publishes first thing; wait for it so the stop request can reach it
        // even when start gave up waiting.
        std::unique_lock lock(g_queueMutex);
        g_published.wait(lock, [] { return g_threadId != 0; });
        id = g_threadId;
    }
    qh::requestStop(id);
    g_thread.join();
    qh::release();
    g_swallowed.fill(0);
    std::lock_guard lock(g_queueMutex);
    g_threadId = 0;
    g_head = 0;
    g_count = 0;
}

// A thread the app left running must not make process exit terminate on a joinable thread.
struct StopAtUnload {
    ~StopAtUnload() {
        std::lock_guard lock(g_lifecycleMutex);
#if defined(_WIN32)
        // Runs under the loader lock, after process exit has already ended every other thread;
        // joining could wait for thread-detach notifications that need that lock.
        if (g_thread.joinable()) g_thread.detach();
#else
        try {
            stopLocked();
        } catch (...) {
        }
#endif
    }
} g_stopAtUnload;

}  // namespace

namespace quorvel::native::hooks {

bool captureKeys() {
    return g_captureKeys.load(std::memory_order_acquire);
}

void queueKey(int32_t type, int32_t vk) {
    std::lock_guard lock(g_queueMutex);
    if (g_count == kQueueCapacity) {
        g_head = (g_head + 1) % kQueueCapacity;
        --g_count;
    }
    g_ring[(g_head + g_count) % kQueueCapacity] = Record{type, vk};
    ++g_count;
}

uint8_t& swallowedSlot(int32_t vk) {
    return g_swallowed[static_cast<uint32_t>(vk) % 256];
}

bool anySwallowed() {
    for (uint8_t s : g_swallowed)
        if (s) return true;
    return false;
}

}  // namespace quorvel::native::hooks

RS_API int32_t rs_hooks_start(void) {
    return quorvel::native::guardBool([] {
        std::lock_guard life(g_lifecycleMutex);
        if (g_thread.joinable()) return true;
        if (!qh::prepare()) return false;
        try {
            g_thread = std::thread([] {
                qh::run([](uint32_t id) {
                    std::lock_guard lock(g_queueMutex);
                    g_threadId = id;
                    g_published.notify_all();
                });
            });
        } catch (...) {
            qh::release();
            return false;
        }
        std::unique_lock lock(g_queueMutex);
        return g_published.wait_for(lock, kStartWait, [] { return g_threadId != 0; });
    });
}

RS_API void rs_hooks_stop(void) {
    quorvel::native::guardBool([] {
        std::lock_guard life(g_lifecycleMutex);
        stopLocked();
        return true;
    });
}

RS_API int32_t rs_hooks_poll_event(int32_t* type, int32_t* x, int32_t* y, int32_t* code,
                                   int32_t* data) {
    return quorvel::native::guardBool([&] {
        if (!type || !x || !y || !code || !data) return false;
        Record r{};
        {
            std::lock_guard lock(g_queueMutex);
            if (g_count == 0) return false;
            r = g_ring[g_head];
            g_head = (g_head + 1) % kQueueCapacity;
            --g_count;
        }
        *type = r.type;
        *x = 0;
        *y = 0;
        *code = r.vk;
        *data = 0;
        return true;
    });
}

RS_API void rs_hooks_set_capture_keys(int32_t on) {
    quorvel::native::guardBool([&] {
        g_captureKeys.store(on != 0, std::memory_order_release);
        qh::captureChanged();
        return true;
    });
}
