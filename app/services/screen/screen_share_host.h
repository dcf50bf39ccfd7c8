#pragma once

// Host side of screen sharing: runs the capture worker on its own thread, forwards each finished
// payload through the chunked sender on "video", reports it to flow control and the bandwidth
// monitor, and publishes it as the local preview (previewFrame).
//
// Threads: the UI thread only; the worker is reached by queued commands.
//
// Ownership: the caller owns the host and keeps the bandwidth monitor and the link (or peer)
// alive until dispose() has completed.

#include "services/one_shot.h"
#include "services/screen/capture_worker.h"
#include "services/screen/chunking.h"

#include <QByteArray>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class QThread;

namespace quorvel {

class BandwidthMonitor;
class CaptureWorker;
class FrameFlowControl;
class HostCursorBroadcaster;
class MediaLink;
class NativeLibraryLoader;
class WebRtcPeer;

// Neither capture source could start.
class ScreenCaptureError : public std::runtime_error {
public:
#ifdef Q_OS_WIN
    ScreenCaptureError() : std::runtime_error("screen capture init failed (DXGI and GDI)") {}
#else
    ScreenCaptureError()
        : std::runtime_error("screen capture init failed (duplication and screen copy)") {}
#endif
};

class ScreenShareHost : public QObject {
    Q_OBJECT
public:
    // How long going away waits for the capture thread: longer than any capture call, shorter
    // than a desktop's consent dialog a start may be waiting on.
    static constexpr int kStopWaitMs = 3000;

    // `cursorLoader` opens the library for the cursor broadcaster on this thread (none: the host
    // makes its own loader).
    ScreenShareHost(BandwidthMonitor* monitor, MediaLink* link,
                    NativeLibraryLoader* cursorLoader = nullptr, QObject* parent = nullptr);
    ScreenShareHost(BandwidthMonitor* monitor, WebRtcPeer* peer,
                    NativeLibraryLoader* cursorLoader = nullptr, QObject* parent = nullptr);
    ~ScreenShareHost() override;

    // Spawns the worker and starts capture on `monitor`; does nothing when already started.
    // Throws ScreenCaptureError when neither source starts (the worker stays, idle).
    QCoro::Task<> start(int monitor);
    // Restarts capture on another monitor; fails like start().
    QCoro::Task<> switchMonitor(int index);
    void requestKeyframe();
    // Clamped to 10..95.
    void setQuality(int quality);
    void setMinFrameInterval(std::chrono::milliseconds interval);
    // Desktop origin of the captured monitor; (0, 0) until the first start.
    QPoint origin() const { return origin_; }
    // none before the first start.
    CaptureBackend backend() const { return backend_; }
    bool isStarted() const { return started_; }
    FrameFlowControl* flowControl() const { return flow_; }
    HostCursorBroadcaster* cursorBroadcaster() const { return cursor_.get(); }

    // Stops capture and ends the worker thread; a second call does nothing.
    QCoro::Task<> stop();
    // stop(), then drops the channel subscription and flow control; the host stays inert.
    QCoro::Task<> dispose();

Q_SIGNALS:
    // Every payload sent (previewFrames).
    void previewFrame(const QByteArray& payload);
    // Every command handed to the worker (diagnostics and tests).
    void commandSent(const quorvel::CaptureCommand& command);
    void sourceStarted(quorvel::CaptureBackend backend, QPoint origin);

private:
    // Deletes a capture thread that has ended, or lets one still running delete itself when it
    // ends.
    static void releaseThread(QThread* thread);
    void sendCommand(const CaptureCommand& command);
    void onSourceStarted(CaptureBackend backend, QPoint origin);
    void onStartFailed();
    void onFrame(const QByteArray& payload);
    void onVideoText(SessionChannel channel, const QString& text);
    QCoro::Task<> awaitStart(int monitor);
    void makeCursorBroadcaster();

    BandwidthMonitor* monitor_;
    std::unique_ptr<MediaLink> ownedLink_;
    MediaLink* link_;
    NativeLibraryLoader* cursorLoader_;
    std::unique_ptr<NativeLibraryLoader> ownedCursorLoader_;
    ChunkedSender sender_;
    FrameFlowControl* flow_;
    bool started_ = false;
    bool disposed_ = false;
    QThread* thread_ = nullptr;
    QPointer<CaptureWorker> worker_;
    std::unique_ptr<OneShot<bool>> startResult_;  // the latest start's outcome
    QPoint origin_;
    CaptureBackend backend_ = CaptureBackend::none;
    qint64 framesSeen_ = 0;  // frame events received from the worker, sent or dropped
    std::unique_ptr<HostCursorBroadcaster> cursor_;
    QMetaObject::Connection videoSubscription_;
};

}  // namespace quorvel
