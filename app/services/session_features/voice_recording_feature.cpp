/*
 * Ties a session screen's voice call, recording permission and recorder together. On the
 * controller, startRecording awaits the host's permission before beginRecorder; the host begins
 * directly. A timer hands the compositor's newest picture to the recorder, and stopRecording
 * awaits the recorder's result and reports it as a snack. requestPending_, stopping_ and closed_
 * keep toggles from overlapping and coroutines from acting after teardown.
 */
#include "services/session_features/voice_recording_feature.h"

#include "services/screen/frame_compositor.h"
#include "services/webrtc/webrtc_peer.h"

#include <QCoreApplication>
#include <QLoggingCategory>

namespace quorvel {

Q_LOGGING_CATEGORY(lcVoiceRecording, "quorvel.voice_recording")

VoiceRecordingFeature::VoiceRecordingFeature(WebRtcPeer* peer, bool isHost,
                                             CompositorSource compositor, QObject* parent)
    : VoiceRecordingFeature(peer, isHost, std::move(compositor), Options{}, parent) {}

VoiceRecordingFeature::VoiceRecordingFeature(WebRtcPeer* peer, bool isHost,
                                             CompositorSource compositor, Options options,
                                             QObject* parent)
    : QObject(parent),
      peer_(peer),
      isHost_(isHost),
      compositor_(std::move(compositor)),
      options_(std::move(options)),
      voice_(peer),
      permission_(peer, options_.answerTimeout) {
    // Each tick records at most one new picture, so the interval caps the frame rate.
    frameTimer_.setInterval(options_.frameInterval);
    connect(&frameTimer_, &QTimer::timeout, this, &VoiceRecordingFeature::recordFrame);
    // The microphone's changes are forwarded so that one signal covers the whole feature.
    connect(&voice_, &VoiceCallService::changed, this, &VoiceRecordingFeature::changed);
    // Only the host listens for requests and for the controller's state reports.
    if (isHost_) {
        connect(&permission_, &RecordingPermissionService::incomingRequest, this,
                &VoiceRecordingFeature::recordingRequested);
        connect(&permission_, &RecordingPermissionService::remoteRecordingState, this,
                [this](bool active) {
                    // Repeated identical reports do not emit changed.
                    if (remoteRecording_ == active) return;
                    remoteRecording_ = active;
                    Q_EMIT changed();
                });
    }
}

VoiceRecordingFeature::~VoiceRecordingFeature() {
    // Set first: a coroutine resumed while this destructor runs still finds self valid, and
    // closed_ makes it return.
    closed_ = true;
    if (recorder_) {
        frameTimer_.stop();
        // Not awaited: the worker finishes the file on its own after this object is gone.
        recorder_->stopDetached();
        recorder_.reset();
        if (!isHost_) permission_.announceRecording(false);
    }
    voice_.stop();
    permission_.dispose();
}

void VoiceRecordingFeature::toggleMicrophone() {
    // The first press starts a live call; later presses only flip muting, the call keeps running.
    if (!voice_.running()) {
        try {
            voice_.start();
        } catch (const std::exception& e) {
            // No microphone or no sound server: the button stays off and the session goes on.
            qCInfo(lcVoiceRecording) << "microphone not available:" << e.what();
        }
    } else {
        voice_.setMuted(!voice_.muted());
    }
    // Emitted even when the microphone failed, so the button is redrawn as off.
    Q_EMIT changed();
}

void VoiceRecordingFeature::toggleRecording() {
    // Presses while asking or stopping are ignored, so at most one request and one stop run.
    if (requestPending_ || stopping_) return;
    if (recorder_) {
        stopRecording(true);
    } else {
        startRecording();
    }
}

void VoiceRecordingFeature::answerRecordingRequest(bool allow) {
    permission_.respond(allow);
}

QCoro::Task<> VoiceRecordingFeature::startRecording() {
    QPointer<VoiceRecordingFeature> self(this);
    if (!isHost_) {
        requestPending_ = true;
        Q_EMIT changed();
        Q_EMIT snack(tr("Asking the host for permission to record…"));
        const bool allowed = co_await permission_.requestPermission();
        // The feature is gone or closing, so its flags are left as they are.
        if (!self || self->closed_) co_return;
        requestPending_ = false;
        Q_EMIT changed();
        if (!allowed) {
            Q_EMIT snack(tr("The host declined the recording request."));
            co_return;
        }
    }
    beginRecorder();
}

void VoiceRecordingFeature::beginRecorder() {
    FrameCompositor* compositor = compositor_ ? compositor_() : nullptr;
    // Without a compositor, or with a recorder already running, nothing starts.
    if (!compositor || recorder_) return;
    auto recorder = std::make_unique<SessionRecorder>(options_.nativeLibraryPaths);
    const QString path =
        options_.outputPath ? options_.outputPath() : SessionRecorder::newOutputPath();
    // On failure the new recorder is dropped and no state changes.
    if (!recorder->start(path)) return;
    recorder_ = std::move(recorder);
    // Reset so the first tick compares against no earlier frame.
    lastRecordedFrame_ = -1;
    // Frames keep being decoded while the window is hidden or minimised.
    compositor->skipWhileHidden = false;
    frameTimer_.start();
    if (!isHost_) permission_.announceRecording(true);
    Q_EMIT changed();
}

void VoiceRecordingFeature::recordFrame() {
    FrameCompositor* compositor = compositor_ ? compositor_() : nullptr;
    // While the worker is busy the tick is skipped, so a slow encoder lowers the frame rate
    // instead of building a queue.
    if (!recorder_ || !compositor || compositor->currentImage().isNull() || recorder_->isBusy())
        return;
    const int count = compositor->appliedCount();
    // An unchanged count means no new picture since the last frame; recording it would duplicate
    // that frame.
    if (count == lastRecordedFrame_) return;
    lastRecordedFrame_ = count;
    // Shared, not copied: the worker scales and encodes it. Should the compositor paint into
    // this picture meanwhile, it paints into a copy of its own.
    recorder_->addFrame(compositor->currentImage());
}

QCoro::Task<> VoiceRecordingFeature::stopRecording(bool withMessage) {
    if (!recorder_) co_return;
    QPointer<VoiceRecordingFeature> self(this);
    // Stopped first so no picture reaches a recorder that is stopping.
    frameTimer_.stop();
    stopping_ = true;
    // Held by the coroutine, so the recorder survives the await even if the feature is destroyed,
    // and recorder_ is empty at once for the UI.
    std::unique_ptr<SessionRecorder> recorder = std::move(recorder_);
    Q_EMIT changed();
    const std::optional<QString> path = co_await recorder->stop();
    recorder.reset();
    if (!self || self->closed_) co_return;
    stopping_ = false;
    // The host goes back to skipping while hidden; the controller tells the host it stopped.
    if (isHost_) {
        if (FrameCompositor* compositor = compositor_ ? compositor_() : nullptr)
            compositor->skipWhileHidden = true;
    } else {
        permission_.announceRecording(false);
    }
    Q_EMIT changed();
    if (!withMessage) co_return;
    if (path) {
        Q_EMIT snack(tr("Recording saved: %1").arg(*path));
    } else {
        Q_EMIT snack(tr("Nothing was recorded."));
    }
}

}  // namespace quorvel
