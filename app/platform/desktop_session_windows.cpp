/*
 * Windows never has a Wayland session, so both answers are false.
 */
#include "platform/desktop_session.h"

namespace quorvel {

bool waylandSession() {
    return false;
}

bool runsOnWayland() {
    return false;
}

}  // namespace quorvel
