#include "providers/session/controller_input.h"

#include "platform/window_key_capture.h"
#include "providers/session/session_context.h"
#include "services/input/remote_input_transport.h"
#include "services/native/input_bindings.h"
#include "services/native/native_library_loader.h"

namespace quorvel {

ControllerRemoteInput::ControllerRemoteInput(SessionContext& context,
                                             std::function<bool()> linkInterrupted, QObject* parent)
    : QObject(parent), context_(context), linkInterrupted_(std::move(linkInterrupted)) {}

ControllerRemoteInput::~ControllerRemoteInput() = default;

bool ControllerRemoteInput::captureRunning() const {
    return capture_ && capture_->isRunning();
}

void ControllerRemoteInput::start() {
    run();
}

QCoro::Task<> ControllerRemoteInput::run() {
    WebRtcPeer* peer = co_await context_.channelOpened(SessionChannel::input);
    if (!peer) co_return;  // no remote input in this session
    transport_ = std::make_unique<RemoteInputTransport>(peer);
    // A mode that arrived before the channel opened takes effect now.
    if (const std::optional<AccessMode> mode = context_.sessionState().mode()) {
        syncCapture(*mode);
        reapplyKeyCapture();
    }
}

void ControllerRemoteInput::followMode(AccessMode mode) {
    syncCapture(mode);
    reapplyKeyCapture();
}

void ControllerRemoteInput::stopCapture() {
    disconnect(captureForwarding_);
    if (capture_) {
        capture_->dispose();
        capture_.release()->deleteLater();
    }
    keyCaptureOn_ = false;
    followLimitation();
}

void ControllerRemoteInput::followLimitation() {
    const QString limit = capture_ ? capture_->limitation() : QString();
    if (keyCaptureLimited_ == !limit.isEmpty()) return;
    keyCaptureLimited_ = !limit.isEmpty();
    if (keyCaptureLimited_) qInfo("keyboard capture: %s", qUtf8Printable(limit));
    emit keyCaptureLimitedChanged();
}

void ControllerRemoteInput::syncCapture(std::optional<AccessMode> mode) {
    if (!transport_) return;
    if (mode != AccessMode::fullControl) {
        stopCapture();
        return;
    }
    if (capture_) return;
    try {
        // Where the desktop lets no process take the keyboard, the app's own windows catch it.
        std::unique_ptr<LocalKeyCapture> capture = createWindowKeyCapture();
        if (!capture) capture = std::make_unique<WindowsInputCapture>(context_.nativeLoader());
        if (!capture->start()) return;
        capture_ = std::move(capture);
        captureForwarding_ = connect(capture_.get(), &LocalKeyCapture::events, transport_.get(),
                                     &RemoteInputTransport::send);
        connect(capture_.get(), &LocalKeyCapture::limitationChanged, this,
                &ControllerRemoteInput::followLimitation);
        followLimitation();
        reapplyKeyCapture();
    } catch (const std::exception& e) {
        qInfo("no keyboard capture: %s", e.what());
    }
}

void ControllerRemoteInput::reapplyKeyCapture() {
    if (!capture_) {
        keyCaptureOn_ = false;
        return;
    }
    const bool on = keyboardFocused_ && context_.sessionState().mode() == AccessMode::fullControl &&
                    !linkInterrupted_();
    keyCaptureOn_ = on;
    capture_->setCaptureKeys(on);
}

void ControllerRemoteInput::send(const RemoteInputEvent& event) {
    if (transport_) transport_->send(event);
}

void ControllerRemoteInput::setKeyboardFocus(bool focused) {
    keyboardFocused_ = focused;
    reapplyKeyCapture();
}

void ControllerRemoteInput::setRemoteDesktopState(int value) {
    if (remoteDesktopState_ == value) return;
    remoteDesktopState_ = value;
    emit remoteDesktopStateChanged();
}

void ControllerRemoteInput::release() {
    stopCapture();
    if (transport_) {
        transport_->dispose();
        // Released from the event loop: the transport may be inside its own received() emission.
        transport_.release()->deleteLater();
    }
}

}  // namespace quorvel
