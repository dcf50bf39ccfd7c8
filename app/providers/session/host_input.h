// Remote input on the host. The controller's events arrive on "input"/"fast", count as
// activity, show as taps, and act on this machine only in Full Control (outside it, moves show
// as the guide cursor and everything else is dropped); held keys and buttons are released when
// Full Control ends; no input for a while falls back to View Only; the desktop's state (a
// protected screen, an administrator window) is reported to the controller.
//
// Threads: the UI thread only. Lives as long as its session controller; the injection (and its
// injector) lives for the whole run.
#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPoint>
#include <QTimer>
#include <memory>

#include "models/remote_input_event.h"
#include "models/session_state.h"

namespace quorvel {

class DesktopState;
class HostInputInjection;
class RemoteInputTransport;
class SessionContext;

class HostRemoteInput : public QObject {
    Q_OBJECT

public:
    explicit HostRemoteInput(SessionContext& context, QObject* parent = nullptr);
    ~HostRemoteInput() override;

    bool transportReady() const { return transport_ != nullptr; }
    // None before the first mode was applied.
    const HostInputInjection* injectionState() const { return injection_.get(); }

    // After the host's offer is sent; not awaited.
    void start();
    // Grant and every mode change.
    void applyMode(AccessMode mode);
    void setMonitorOrigin(QPoint origin);
    // The link is up: desktop-state reports (again) from a fresh reading.
    void startDeskReports();

    // Teardown, in the controller's order: reports stop, held input released, the idle
    // fallback stops, then the transport goes and the injector returns to View Only.
    void stopDeskReports() { deskTimer_.stop(); }
    void releaseHeld();
    void stopIdleFallback() { inactivityTimer_.stop(); }
    void release();

signals:
    void tapIndicator(int x, int y);
    void guideCursorMove(int x, int y);
    // No input for the idle time in Full Control or Guide.
    void idleTimedOut();

private:
    HostInputInjection& injection();
    QCoro::Task<> run();
    void onEvent(const RemoteInputEvent& event);
    void rearmInactivity();
    void readDesk();

    SessionContext& context_;
    std::unique_ptr<HostInputInjection> injection_;
    std::unique_ptr<RemoteInputTransport> transport_;
    QTimer inactivityTimer_;
    QTimer deskTimer_;
    int lastDesk_ = -1;
    std::unique_ptr<DesktopState> desktopState_;
};

}  // namespace quorvel
