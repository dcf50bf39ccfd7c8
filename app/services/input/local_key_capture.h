// The controller's local keyboard in Full Control: while key capture is on and a window of this
// app is active, every key press and release is taken away from this computer and reported as a
// keyDown/keyUp event for the host. Two ways exist: the native library's system-wide capture
// (WindowsInputCapture) and, where the desktop gives no process the keyboard (Wayland), the
// app's own windows (createWindowKeyCapture in platform/window_key_capture.h).
//
// Threads: the UI thread.
#pragma once

#include <QObject>
#include <QString>

#include "models/remote_input_event.h"

namespace quorvel {

class LocalKeyCapture : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // True when capture can run; events() fires only after it.
    virtual bool start() = 0;
    // Whether keys are taken (only while a window of this app is active).
    virtual void setCaptureKeys(bool on) = 0;
    // Capture off and stopped; start() may follow.
    virtual void stop() = 0;
    // stop(), and events() fires no more.
    virtual void dispose() = 0;
    virtual bool isRunning() const = 0;
    // What this capture cannot take from the desktop (its own shortcuts, say), in a sentence for
    // the log; empty when it takes every key. May change while running (limitationChanged).
    virtual QString limitation() const { return {}; }

Q_SIGNALS:
    void limitationChanged();
    // One per captured key press or release, seq 0 (the transport numbers it).
    void events(const quorvel::RemoteInputEvent& event);
};

}  // namespace quorvel
