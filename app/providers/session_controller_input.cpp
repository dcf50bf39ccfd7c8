// Remote input of a session. Host: the controller's events arrive on "input"/"fast", count as
// activity, show as taps, and act on this machine only in Full Control (outside it, moves show as
// the guide cursor and everything else is dropped); held keys and buttons are released when Full
// Control ends; the idle fallback to View Only; desktop-state reports. Controller: the transport
// that sends to the host and the local keyboard capture of Full Control.
#include <QJsonObject>

#include "providers/app_container.h"
#include "providers/session_controller.h"
#include "services/input/host_input_injection.h"
#include "services/input/remote_input_transport.h"
#include "services/native/input_bindings.h"
#include "services/native/native_library_loader.h"

namespace quorvel {

namespace {

// Released from the event loop: the transport may be inside its own received() emission.
void releaseTransport(std::unique_ptr<RemoteInputTransport>& transport) {
    if (!transport) return;
    transport->dispose();
    transport.release()->deleteLater();
}

}  // namespace

bool SessionController::inputTransportReady() const {
    return hostInputTransport_ != nullptr || controllerInputTransport_ != nullptr;
}

bool SessionController::inputCaptureRunning() const {
    return inputCapture_ && inputCapture_->isRunning();
}

HostInputInjection& SessionController::injection() {
    if (!injection_) injection_ = std::make_unique<HostInputInjection>(nativeLoader());
    return *injection_;
}

// ---- host: receiving and injecting

void SessionController::startHostInputService() {
    runHostInputService();
}

QCoro::Task<> SessionController::runHostInputService() {
    WebRtcPeer* peer = co_await channelOpened(SessionChannel::input);
    if (!peer) co_return;  // no remote input in this session
    hostInputTransport_ = std::make_unique<RemoteInputTransport>(peer);
    connect(hostInputTransport_.get(), &RemoteInputTransport::received, this,
            &SessionController::onHostInputEvent);
}

void SessionController::onHostInputEvent(const RemoteInputEvent& event) {
    rearmInactivity();
    if (event.type() == RemoteInputEventType::mouseLeftDown)
        emit tapIndicator(event.x(), event.y());
    // The gate: whatever the controller sends, only Full Control reaches this machine (the
    // native library checks the mode it was given once more).
    if (notifier()->state().mode() == AccessMode::fullControl) {
        injection().inject(event);
    } else if (event.type() == RemoteInputEventType::mouseMove) {
        emit guideCursorMove(event.x(), event.y());
    }
}

void SessionController::applyModeToRemoteInput(AccessMode mode) {
    // Releases what is held before the library stops accepting it, then passes the mode on.
    injection().applyMode(mode);
    if (mode == AccessMode::viewOnly)
        inactivityTimer_.stop();
    else
        rearmInactivity();
}

void SessionController::releaseHeldInput() {
    if (injection_) injection_->releaseHeld();
}

// ---- host: idle fallback

void SessionController::rearmInactivity() {
    const std::optional<AccessMode> mode = notifier()->state().mode();
    bool enabled = false;
    try {
        enabled = container_->idleViewOnly()->enabled();
    } catch (const std::exception&) {
        // Without the settings (the database is closing) there is no fallback.
    }
    if (enabled && mode && *mode != AccessMode::viewOnly) {
        inactivityTimer_.start(options_.timings.idleViewOnlyAfter);
    } else {
        inactivityTimer_.stop();
    }
}

void SessionController::onInactivityTimeout() {
    if (notifier()->state().role() != PeerRole::host) return;
    // Exactly what the user's own choice of View Only does: both sides hear of it.
    changeMode(AccessMode::viewOnly);
}

// ---- host: desktop-state reports

void SessionController::startDeskReports() {
    lastDesk_ = -1;
    if (deskTimer_.isActive()) return;
    if (!desktopState_) {
        try {
            if (auto state = DesktopState::open(nativeLoader()))
                desktopState_ = std::make_unique<DesktopState>(*state);
        } catch (const std::exception&) {
        }
    }
    if (!desktopState_) return;  // no reader: no reports
    deskTimer_.start(options_.timings.deskReportPeriod);
}

void SessionController::readDesk() {
    if (!desktopState_) return;
    const int code = desktopState_->read();
    if (code < 0) return;  // no reading this time
    if (code == lastDesk_) return;
    lastDesk_ = code;
    sendControl(QJsonObject{{QStringLiteral("desk"), code}});
}

// ---- controller: sending and the keyboard capture

void SessionController::startControllerInputService() {
    runControllerInputService();
}

QCoro::Task<> SessionController::runControllerInputService() {
    WebRtcPeer* peer = co_await channelOpened(SessionChannel::input);
    if (!peer) co_return;  // no remote input in this session
    controllerInputTransport_ = std::make_unique<RemoteInputTransport>(peer);
    // A mode that arrived before the channel opened takes effect now.
    if (const std::optional<AccessMode> mode = notifier()->state().mode()) {
        syncInputCapture(*mode);
        reapplyKeyCapture();
    }
}

void SessionController::controllerInputFollowsMode(AccessMode mode) {
    syncInputCapture(mode);
    reapplyKeyCapture();
}

void SessionController::syncInputCapture(std::optional<AccessMode> mode) {
    if (!controllerInputTransport_) return;
    if (mode != AccessMode::fullControl) {
        disconnect(captureForwarding_);
        if (inputCapture_) {
            inputCapture_->dispose();
            inputCapture_.release()->deleteLater();
        }
        keyCaptureOn_ = false;
        return;
    }
    if (inputCapture_) return;
    try {
        auto capture = std::make_unique<WindowsInputCapture>(nativeLoader());
        if (!capture->start()) return;
        inputCapture_ = std::move(capture);
        RemoteInputTransport* transport = controllerInputTransport_.get();
        captureForwarding_ = connect(inputCapture_.get(), &WindowsInputCapture::events, transport,
                                     &RemoteInputTransport::send);
        reapplyKeyCapture();
    } catch (const std::exception& e) {
        qInfo("no keyboard capture: %s", e.what());
    }
}

void SessionController::reapplyKeyCapture() {
    if (!inputCapture_) {
        keyCaptureOn_ = false;
        return;
    }
    const bool on = keyboardFocused_ && notifier()->state().mode() == AccessMode::fullControl &&
                    !linkInterrupted_;
    keyCaptureOn_ = on;
    inputCapture_->setCaptureKeys(on);
}

void SessionController::sendControllerInputEvent(const RemoteInputEvent& event) {
    if (controllerInputTransport_) controllerInputTransport_->send(event);
}

void SessionController::sendGuideCursorPosition(int x, int y) {
    sendControllerInputEvent(RemoteInputEvent(RemoteInputEventType::mouseMove, x, y));
}

void SessionController::sendControllerText(const QString& text) {
    if (text.isEmpty()) return;
    sendControllerInputEvent(RemoteInputEvent::typedText(text));
}

void SessionController::setControllerKeyboardFocus(bool focused) {
    keyboardFocused_ = focused;
    reapplyKeyCapture();
}

// ---- both: link states and teardown

void SessionController::onLinkConnectedServices() {
    reapplyKeyCapture();
    if (notifier()->state().role() == PeerRole::host) startDeskReports();
    // A viewer that has just reconnected gets a complete picture without asking.
    requestHostKeyframe();
}

void SessionController::onLinkInterruptedServices() {
    reapplyKeyCapture();
}

void SessionController::releaseInputServices() {
    if (hostInputTransport_) disconnect(hostInputTransport_.get(), nullptr, this, nullptr);
    releaseTransport(hostInputTransport_);
    disconnect(captureForwarding_);
    if (inputCapture_) {
        inputCapture_->dispose();
        inputCapture_.release()->deleteLater();
    }
    keyCaptureOn_ = false;
    releaseTransport(controllerInputTransport_);
    if (injection_) injection_->teardown();
}

}  // namespace quorvel
