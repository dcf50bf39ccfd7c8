// Keyboard capture: the split between the shared queue and lifecycle (hooks.cpp) and each
// platform's capture thread (x11/hooks_x11.cpp, windows/hooks_windows.cpp).
#pragma once

#include <cstdint>
#include <functional>

namespace quorvel::native::hooks {

// --- Shared state, provided by hooks.cpp ---------------------------------------------------

// Whether the app wants keys captured now (an atomic read; any thread).
bool captureKeys();
// Appends a record, dropping the oldest when full. Capture thread; takes the queue mutex only.
void queueKey(int32_t type, int32_t vk);
// The swallowed-key slot of vk (modulo 256): set while a swallowed press awaits its release.
// Touched by the capture thread while it runs, and by stop after it has ended.
uint8_t& swallowedSlot(int32_t vk);
// True while any slot is set. Capture thread only.
bool anySwallowed();

// --- Platform, provided by the backend ------------------------------------------------------

// Prepares what stop and captureChanged need to reach the thread; called under the lifecycle
// lock before the thread starts. False when the thread cannot be served at all.
bool prepare();
// The capture thread's body. Calls publish(non-zero id) before anything that can block or fail,
// then captures until requestStop; a capture that cannot be set up leaves the thread idle.
void run(const std::function<void(uint32_t)>& publish);
// Asks the thread that published id to end run(). Lifecycle lock held; thread still running.
void requestStop(uint32_t id);
// The capture switch changed; the thread re-evaluates what it must grab. Any thread.
void captureChanged();
// After the thread has been joined: release what prepare() made.
void release();

}  // namespace quorvel::native::hooks
