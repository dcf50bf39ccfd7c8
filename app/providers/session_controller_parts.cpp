// The controller's public operations and state that belong to one of its parts: host media,
// remote input on either side, trust and PIN, link supervision.
#include "providers/session/controller_input.h"
#include "providers/session/host_input.h"
#include "providers/session/session_link.h"
#include "providers/session/session_trust.h"
#include "providers/session/viewer_pipeline.h"
#include "providers/session_controller.h"

namespace quorvel {

// ---- link

bool SessionController::linkInterrupted() const {
    // The link getters only forward to link_; the references returned live in link_, not in this
    // controller.
    return link_->interrupted();
}

const std::optional<QDateTime>& SessionController::peerAwaySince() const {
    return link_->peerAwaySince();
}

bool SessionController::signalingUp() const {
    return link_->signalingUp();
}

bool SessionController::linkEstablished() const {
    return link_->established();
}

const std::optional<QString>& SessionController::resumeToken() const {
    return link_->resumeToken();
}

// ---- host media

QCoro::Task<bool> SessionController::askDesktopConsent() {
    // Unlike the trust operations below, this is its own coroutine, awaiting the host-media part
    // and passing its answer on.
    const bool given = co_await hostMedia_->askDesktopConsent();
    co_return given;
}

// The monitor index and its changes belong to the host-media part; selecting only records a
// choice, while switching also moves a running capture.
int SessionController::monitorIndex() const {
    return hostMedia_->monitorIndex();
}

void SessionController::selectMonitor(int index) {
    hostMedia_->selectMonitor(index);
}

void SessionController::switchHostMonitor(int index) {
    hostMedia_->switchHostMonitor(index);
}

void SessionController::requestHostKeyframe() {
    hostMedia_->requestHostKeyframe();
}

ScreenShareHost* SessionController::hostPreviewFrames() const {
    return hostMedia_->hostPreviewFrames();
}

BandwidthMonitor* SessionController::bandwidthMonitor() const {
    return hostMedia_->bandwidthMonitor();
}

// ---- the controller's viewer

FrameCompositor* SessionController::viewerCompositor() const {
    // The viewer's compositor, cursor tracker and bandwidth monitor are handed out as they stand
    // in the viewer part; the bandwidth monitor here is the viewer's, not the host's one below.
    return viewer_->compositor();
}

RemoteCursorTracker* SessionController::viewerCursorTracker() const {
    return viewer_->cursorTracker();
}

BandwidthMonitor* SessionController::viewerBandwidthMonitor() const {
    return viewer_->bandwidthMonitor();
}

// ---- remote input

bool SessionController::inputTransportReady() const {
    // True as soon as either side has a transport, so the same query serves host and controller.
    return hostInput_->transportReady() || controllerInput_->transportReady();
}

bool SessionController::inputCaptureRunning() const {
    // Capture, key capture and the remote desktop state are only kept on the controller side, so
    // on a host these report the controller part's values.
    return controllerInput_->captureRunning();
}

bool SessionController::keyCaptureOn() const {
    return controllerInput_->keyCaptureOn();
}

const HostInputInjection* SessionController::hostInputInjection() const {
    return hostInput_->injectionState();
}

int SessionController::remoteDesktopState() const {
    return controllerInput_->remoteDesktopState();
}

bool SessionController::keyCaptureLimited() const {
    return controllerInput_->keyCaptureLimited();
}

void SessionController::sendControllerInputEvent(const RemoteInputEvent& event) {
    controllerInput_->send(event);
}

void SessionController::sendGuideCursorPosition(int x, int y) {
    // The guide cursor travels as an ordinary mouseMove through the same send path as any other
    // event; nothing in it marks it as a guide.
    sendControllerInputEvent(RemoteInputEvent(RemoteInputEventType::mouseMove, x, y));
}

void SessionController::sendControllerText(const QString& text) {
    // Empty text sends nothing.
    if (text.isEmpty()) return;
    sendControllerInputEvent(RemoteInputEvent::typedText(text));
}

void SessionController::setControllerKeyboardFocus(bool focused) {
    // Focus is handed to the controller part, which decides whether keys are captured.
    controllerInput_->setKeyboardFocus(focused);
}

// ---- trust and PIN

QCoro::Task<bool> SessionController::trustConnectedController() {
    // These are plain functions, not coroutines: the trust part's task is returned unchanged and
    // runs when the caller awaits it.
    return trust_->trustConnectedController();
}

QCoro::Task<bool> SessionController::verifyTrustedController(QString controllerDeviceId) {
    return trust_->verifyTrustedController(std::move(controllerDeviceId));
}

QCoro::Task<bool> SessionController::trustNeedsRenewal(QString controllerDeviceId) {
    return trust_->trustNeedsRenewal(std::move(controllerDeviceId));
}

// The PIN operations forward to the trust part.
void SessionController::requestPinFromController() {
    trust_->requestPinFromController();
}

void SessionController::endPinRequest() {
    trust_->endPinRequest();
}

void SessionController::submitPinAttempt(const QString& pin) {
    trust_->submitPinAttempt(pin);
}

}  // namespace quorvel
