/*
 * Lets each X11-only family step aside on a Wayland session while telling the user at most once
 * per family. A process-wide atomic bit set records which families have already printed, and a
 * switch turns a family into the message shown.
 */
#include "linux/x11_only.h"

#include <atomic>
#include <cstdio>

#include "linux/display_server.h"

namespace quorvel::native {

namespace {

const char* consequence(X11OnlyFamily family) {
    switch (family) {
        case X11OnlyFamily::keyboardCapture:
            return "keyboard capture: the app's own window catches the keys instead";
        case X11OnlyFamily::clipboardImage:
            return "clipboard images: the app's own clipboard access is used instead";
        case X11OnlyFamily::overlay:
            return "annotation overlay: drawings are not shown on this screen";
        case X11OnlyFamily::desktopState:
            return "desktop state: a locked screen cannot be detected (the compositor's own lock "
                   "screen still hides the desktop from capture and input)";
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer.
    return "unknown";
}

}  // namespace

bool x11FamilyUnavailable(X11OnlyFamily family) {
    if (displayServer() != DisplayServer::wayland) return false;
    static std::atomic<unsigned> told{0};
    // Each enumerator gets its own bit (keyboardCapture 1, overlay 4). fetch_or returns the bits
    // from before this call, so even when threads race, only the first caller for a family sees
    // its bit clear and prints.
    const unsigned bit = 1u << static_cast<unsigned>(family);
    if ((told.fetch_or(bit) & bit) == 0)
        std::fprintf(stderr, "quorvel_native: not available on this Wayland desktop: %s\n",
                     consequence(family));
    return true;
}

}  // namespace quorvel::native
