/*
 * The trace file is opened once, in append mode, on the first call to enabled or mark.
 */
#include "services/screen/frame_trace.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quorvel::frame_trace {

namespace {

// Indexed by int(stage), so the order must match the Stage enum.
constexpr const char* kNames[] = {"capture_start", "captured",   "sent",     "received",
                                  "decode_start",  "composited", "uploaded", "swapped"};

struct Trace {
    std::mutex mutex;  // guards file writes
    std::FILE* file = nullptr;
    Trace() {
        const char* path = std::getenv("QUORVEL_FRAME_TRACE");
        if (path && *path) file = std::fopen(path, "a");
    }
    ~Trace() {
        if (file) std::fclose(file);
    }
};

Trace& trace() {
    // A function-local static, so construction happens once even under concurrent first calls and
    // the file closes at exit.
    static Trace instance;
    return instance;
}

}  // namespace

bool enabled() {
    return trace().file != nullptr;
}

void mark(Stage stage) {
    Trace& t = trace();
    if (!t.file) return;
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    const std::lock_guard lock(t.mutex);
    std::fprintf(t.file, "%s %lld\n", kNames[int(stage)], static_cast<long long>(us));
    // Flushed per line so each line reaches the file at once, not held in the stdio buffer.
    std::fflush(t.file);
}

}  // namespace quorvel::frame_trace
