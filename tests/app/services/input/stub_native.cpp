// A stand-in for quorvel_native's input families that records every call, so tests can see
// exactly what the bindings ask of the library and in which order. Built twice: complete, and
// with STUB_PARTIAL without the optional exports (rs_input_text, rs_hooks_set_capture_keys,
// rs_desktop_state).
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#define STUB_API extern "C" __attribute__((visibility("default")))

namespace {
std::mutex mutex;  // the test reads the log from its main thread; calls come from the same
std::string log;
std::deque<int32_t> hookRecords;  // five values per record
int32_t mode = 0;
int32_t desktop = 0;

void record(const std::string& line) {
    std::lock_guard lock(mutex);
    log += line;
    log += '\n';
}
}  // namespace

// ---- for the test ----
STUB_API const char* stub_take_log() {
    static std::string taken;
    std::lock_guard lock(mutex);
    taken.swap(log);
    log.clear();
    return taken.c_str();
}
STUB_API void stub_push_hook_record(int32_t type, int32_t x, int32_t y, int32_t code,
                                    int32_t data) {
    std::lock_guard lock(mutex);
    for (int32_t v : {type, x, y, code, data}) hookRecords.push_back(v);
}
STUB_API void stub_set_desktop_state(int32_t value) {
    desktop = value;
}

// ---- rs_input ----
STUB_API void rs_input_set_mode(int32_t m) {
    mode = m;
    record("mode " + std::to_string(m));
}
STUB_API void rs_input_set_monitor_origin(int32_t x, int32_t y) {
    record("origin " + std::to_string(x) + " " + std::to_string(y));
}
STUB_API int32_t rs_input_move_mouse(int32_t x, int32_t y) {
    record("move " + std::to_string(x) + " " + std::to_string(y));
    return 1;
}
STUB_API int32_t rs_input_mouse_button(int32_t button, int32_t down) {
    record("button " + std::to_string(button) + " " + std::to_string(down));
    return mode == 2 ? 1 : 0;
}
STUB_API int32_t rs_input_mouse_wheel(int32_t delta) {
    record("wheel " + std::to_string(delta));
    return mode == 2 ? 1 : 0;
}
STUB_API int32_t rs_input_key(int32_t vk, int32_t down) {
    record("key " + std::to_string(vk) + " " + std::to_string(down));
    return mode == 2 ? 1 : 0;
}
#ifndef STUB_PARTIAL
STUB_API int32_t rs_input_text(const uint16_t* units, int32_t count) {
    std::string line = "text";
    for (int32_t i = 0; i < count; ++i) line += " " + std::to_string(units[i]);
    record(line);
    return mode == 2 ? 1 : 0;
}
#endif

// ---- rs_hooks ----
STUB_API int32_t rs_hooks_start() {
    record("hooks start");
    return 1;
}
STUB_API void rs_hooks_stop() {
    record("hooks stop");
}
STUB_API int32_t rs_hooks_poll_event(int32_t* type, int32_t* x, int32_t* y, int32_t* code,
                                     int32_t* data) {
    std::lock_guard lock(mutex);
    if (hookRecords.size() < 5) return 0;
    for (int32_t* out : {type, x, y, code, data}) {
        *out = hookRecords.front();
        hookRecords.pop_front();
    }
    return 1;
}
#ifndef STUB_PARTIAL
STUB_API void rs_hooks_set_capture_keys(int32_t on) {
    record("capture keys " + std::to_string(on));
}

// ---- rs_desktop ----
STUB_API int32_t rs_desktop_state() {
    return desktop;
}
#endif
