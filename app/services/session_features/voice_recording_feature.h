// The session screen's microphone and recording: the voice call, the recording permission
// exchange, the recorder fed from the screen's frame compositor, the host's answer to a
// recording request and its "being recorded" state. The session screen makes one when the
// session has a peer and drops it when it closes; QML binds to its properties.
//
// Threads: the UI thread.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

#include "services/session_features/recording_permission_service.h"
#include "services/session_features/session_recorder.h"
#include "services/session_features/voice_call_service.h"

namespace quorvel {

class FrameCompositor;
class WebRtcPeer;

class VoiceRecordingFeature : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isHost READ isHost CONSTANT)
    Q_PROPERTY(bool microphoneOn READ microphoneOn NOTIFY changed)
    Q_PROPERTY(bool recording READ recording NOTIFY changed)
    Q_PROPERTY(bool recordingRequestPending READ recordingRequestPending NOTIFY changed)
    Q_PROPERTY(bool remoteRecording READ remoteRecording NOTIFY changed)

public:
    // The compositor whose picture is recorded: the remote picture on the controller, the
    // preview on the host. Asked on every tick (the screen may replace it); none while absent.
    using CompositorSource = std::function<FrameCompositor*()>;

    struct Options {
        std::chrono::milliseconds answerTimeout = RecordingPermissionService::kAnswerTimeout;
        std::chrono::milliseconds frameInterval{100};
        QStringList nativeLibraryPaths;  // empty: the default places
        // Where a new recording goes; SessionRecorder::newOutputPath() when empty.
        std::function<QString()> outputPath;
    };

    VoiceRecordingFeature(WebRtcPeer* peer, bool isHost, CompositorSource compositor,
                          Options options, QObject* parent = nullptr);
    VoiceRecordingFeature(WebRtcPeer* peer, bool isHost, CompositorSource compositor,
                          QObject* parent = nullptr);
    // Stops a recording without a message, ends the call, stops listening.
    ~VoiceRecordingFeature() override;

    bool isHost() const { return isHost_; }
    bool microphoneOn() const { return voice_.live(); }
    bool recording() const { return recorder_ != nullptr; }
    bool recordingRequestPending() const { return requestPending_; }
    bool remoteRecording() const { return remoteRecording_; }

    // Off: starts the call (no microphone or sound server: stays off, silently). On: mutes or
    // unmutes.
    Q_INVOKABLE void toggleMicrophone();
    // Starts (the controller asks the host first) or stops with a result message.
    Q_INVOKABLE void toggleRecording();
    // Host: the answer to the controller's request; false also when the dialog closed otherwise.
    Q_INVOKABLE void answerRecordingRequest(bool allow);

    // One tick of the recording timer: hands the compositor's picture to the recorder when it
    // changed since the last one and the recorder is not still busy with that one.
    void recordFrame();

    // Tests.
    SessionRecorder* recorder() const { return recorder_.get(); }
    int lastRecordedFrame() const { return lastRecordedFrame_; }

Q_SIGNALS:
    void changed();
    // A 4-second message for the screen.
    void snack(const QString& text);
    // Host: the controller asks to record; the screen shows the "Recording request" dialog.
    void recordingRequested();

private:
    QCoro::Task<> startRecording();
    QCoro::Task<> stopRecording(bool withMessage);
    void beginRecorder();

    QPointer<WebRtcPeer> peer_;
    bool isHost_;
    CompositorSource compositor_;
    Options options_;
    VoiceCallService voice_;
    RecordingPermissionService permission_;
    std::unique_ptr<SessionRecorder> recorder_;
    QTimer frameTimer_;
    int lastRecordedFrame_ = -1;
    bool requestPending_ = false;
    bool stopping_ = false;
    bool remoteRecording_ = false;
    bool closed_ = false;
};

}  // namespace quorvel
