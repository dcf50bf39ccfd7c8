// Remote input on the controller: the transport that sends to the host, the local keyboard
// capture of Full Control (the keys are taken only while the remote view has the focus and the
// link is up), and the host's desktop-state reports.
//
// Threads: the UI thread only. Lives as long as its session controller.
#pragma once

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/remote_input_event.h"
#include "models/session_state.h"

namespace quorvel {

class RemoteInputTransport;
class SessionContext;
class LocalKeyCapture;

class ControllerRemoteInput : public QObject {
    Q_OBJECT

public:
    // `linkInterrupted` answers whether the media link is interrupted now.
    ControllerRemoteInput(SessionContext& context, std::function<bool()> linkInterrupted,
                          QObject* parent = nullptr);
    ~ControllerRemoteInput() override;

    bool transportReady() const { return transport_ != nullptr; }
    bool captureRunning() const;
    bool keyCaptureOn() const { return keyCaptureOn_; }
    int remoteDesktopState() const { return remoteDesktopState_; }
    // The keyboard capture runs but some keys stay with this computer (the desktop keeps its own
    // shortcuts).
    bool keyCaptureLimited() const { return keyCaptureLimited_; }

    // After the controller's peer is set up; not awaited.
    void start();
    void followMode(AccessMode mode);
    // The focus, the mode or the link changed: the keys are taken or given back.
    void reapplyKeyCapture();
    void send(const RemoteInputEvent& event);
    void setKeyboardFocus(bool focused);
    void setRemoteDesktopState(int value);

    // Teardown: the focus is forgotten first; later the capture and the transport go.
    void forgetFocus() { keyboardFocused_ = false; }
    void release();

signals:
    void remoteDesktopStateChanged();
    void keyCaptureLimitedChanged();

private:
    QCoro::Task<> run();
    void syncCapture(std::optional<AccessMode> mode);
    void stopCapture();
    void followLimitation();

    SessionContext& context_;
    std::function<bool()> linkInterrupted_;
    std::unique_ptr<RemoteInputTransport> transport_;
    std::unique_ptr<LocalKeyCapture> capture_;
    QMetaObject::Connection captureForwarding_;
    bool keyboardFocused_ = false;
    bool keyCaptureOn_ = false;
    int remoteDesktopState_ = 0;
    bool keyCaptureLimited_ = false;
};

}  // namespace quorvel
