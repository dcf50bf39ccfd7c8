// Host media and remote input of a session.
#include "providers/session_controller.h"

namespace quorvel {

void SessionController::selectMonitor(int index) {
    if (monitorIndex_ == index) return;
    monitorIndex_ = index;
    emit monitorIndexChanged();
}

void SessionController::switchHostMonitor(int index) {
    selectMonitor(index);
}

void SessionController::requestHostKeyframe() {}

ScreenShareHost* SessionController::hostPreviewFrames() const {
    return nullptr;
}

BandwidthMonitor* SessionController::bandwidthMonitor() const {
    return nullptr;
}

void SessionController::sendControllerInputEvent(const RemoteInputEvent&) {}
void SessionController::sendGuideCursorPosition(int, int) {}
void SessionController::sendControllerText(const QString&) {}
void SessionController::setControllerKeyboardFocus(bool) {}

}  // namespace quorvel
