#include "providers/session/host_input.h"

#include <QJsonObject>

#include "providers/session/session_context.h"
#include "providers/session/session_timings.h"
#include "services/input/host_input_injection.h"
#include "services/input/remote_input_transport.h"
#include "services/native/input_bindings.h"
#include "services/native/native_library_loader.h"

namespace quorvel {

HostRemoteInput::HostRemoteInput(SessionContext& context, QObject* parent)
    : QObject(parent), context_(context) {
    inactivityTimer_.setSingleShot(true);
    connect(&inactivityTimer_, &QTimer::timeout, this, &HostRemoteInput::idleTimedOut);
    connect(&deskTimer_, &QTimer::timeout, this, &HostRemoteInput::readDesk);
}

HostRemoteInput::~HostRemoteInput() = default;

HostInputInjection& HostRemoteInput::injection() {
    if (!injection_) injection_ = std::make_unique<HostInputInjection>(context_.nativeLoader());
    return *injection_;
}

// ---- receiving and injecting

void HostRemoteInput::start() {
    run();
}

QCoro::Task<> HostRemoteInput::run() {
    WebRtcPeer* peer = co_await context_.channelOpened(SessionChannel::input);
    if (!peer) co_return;  // no remote input in this session
    transport_ = std::make_unique<RemoteInputTransport>(peer);
    connect(transport_.get(), &RemoteInputTransport::received, this, &HostRemoteInput::onEvent);
}

void HostRemoteInput::onEvent(const RemoteInputEvent& event) {
    rearmInactivity();
    if (event.type() == RemoteInputEventType::mouseLeftDown)
        emit tapIndicator(event.x(), event.y());
    // The gate: whatever the controller sends, only Full Control reaches this machine (the
    // native library checks the mode it was given once more).
    if (context_.sessionState().mode() == AccessMode::fullControl) {
        injection().inject(event);
    } else if (event.type() == RemoteInputEventType::mouseMove) {
        emit guideCursorMove(event.x(), event.y());
    }
}

void HostRemoteInput::applyMode(AccessMode mode) {
    // Releases what is held before the library stops accepting it, then passes the mode on.
    injection().applyMode(mode);
    if (mode == AccessMode::viewOnly)
        inactivityTimer_.stop();
    else
        rearmInactivity();
}

void HostRemoteInput::setMonitorOrigin(QPoint origin) {
    injection().setMonitorOrigin(origin.x(), origin.y());
}

void HostRemoteInput::releaseHeld() {
    if (injection_) injection_->releaseHeld();
}

// ---- idle fallback

void HostRemoteInput::rearmInactivity() {
    const std::optional<AccessMode> mode = context_.sessionState().mode();
    const bool enabled = context_.idleViewOnlyEnabled();
    if (enabled && mode && *mode != AccessMode::viewOnly) {
        inactivityTimer_.start(context_.sessionTimings().idleViewOnlyAfter);
    } else {
        inactivityTimer_.stop();
    }
}

// ---- desktop-state reports

void HostRemoteInput::startDeskReports() {
    lastDesk_ = -1;
    if (deskTimer_.isActive()) return;
    if (!desktopState_) {
        try {
            if (auto state = DesktopState::open(context_.nativeLoader()))
                desktopState_ = std::make_unique<DesktopState>(*state);
        } catch (const std::exception&) {
        }
    }
    if (!desktopState_) return;  // no reader: no reports
    deskTimer_.start(context_.sessionTimings().deskReportPeriod);
}

void HostRemoteInput::readDesk() {
    if (!desktopState_) return;
    const int code = desktopState_->read();
    if (code < 0) return;  // no reading this time
    if (code == lastDesk_) return;
    lastDesk_ = code;
    context_.sendControl(QJsonObject{{QStringLiteral("desk"), code}});
}

// ---- teardown

void HostRemoteInput::release() {
    if (transport_) {
        disconnect(transport_.get(), nullptr, this, nullptr);
        transport_->dispose();
        // Released from the event loop: the transport may be inside its own received() emission.
        transport_.release()->deleteLater();
    }
    if (injection_) injection_->teardown();
}

}  // namespace quorvel
