#include "linux/display_server.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

namespace quorvel::native {

namespace {

bool nonEmpty(const char* value) {
    return value != nullptr && value[0] != '\0';
}

DisplayServer detect() {
    const char* session = std::getenv("XDG_SESSION_TYPE");
    if (nonEmpty(session))
        return std::strcmp(session, "wayland") == 0 ? DisplayServer::wayland : DisplayServer::x11;
    return nonEmpty(std::getenv("WAYLAND_DISPLAY")) ? DisplayServer::wayland : DisplayServer::x11;
}

}  // namespace

DisplayServer displayServer() {
    static const DisplayServer server = detect();
    return server;
}

void reportUnsupportedDesktop(const char* reason) {
    // Capture and input run on different threads; each reason is told once.
    static std::mutex mutex;
    static std::set<std::string> told;
    const std::lock_guard<std::mutex> lock(mutex);
    if (!told.insert(reason).second) return;
    std::fprintf(stderr, "quorvel_native: this desktop does not allow remote control: %s\n",
                 reason);
}

}  // namespace quorvel::native
