// The controller's viewer over the session's peer: the bandwidth monitor, the screen-share
// viewer that reassembles the host's frames, the compositor that decodes them into the picture
// the session screen shows, and the remote cursor tracker. Built when the controller's peer is
// opened, released at teardown before the peer; the screen shows what it publishes.
//
// Threads: the UI thread; the compositor decodes on the thread pool. Lives as long as its
// session controller.
#pragma once

#include <QObject>
#include <memory>

namespace quorvel {

class BandwidthMonitor;
class FrameCompositor;
class RemoteCursorTracker;
class ScreenShareViewer;
class WebRtcPeer;

class ViewerPipeline : public QObject {
    Q_OBJECT

public:
    explicit ViewerPipeline(QObject* parent = nullptr);
    ~ViewerPipeline() override;

    // All none before start() and after release().
    FrameCompositor* compositor() const { return compositor_; }
    RemoteCursorTracker* cursorTracker() const { return tracker_.get(); }
    BandwidthMonitor* bandwidthMonitor() const { return monitor_.get(); }

    void start(WebRtcPeer* peer);
    // Disposes the compositor, cursor tracker, viewer and monitor, in this order; the compositor
    // is deleted from the event loop, as a decoded picture may be on its way back to it.
    void release();

signals:
    // Built or released.
    void changed();

private:
    // release() without telling anyone; whether there was anything.
    bool drop();

    std::unique_ptr<BandwidthMonitor> monitor_;
    std::unique_ptr<ScreenShareViewer> viewer_;
    std::unique_ptr<RemoteCursorTracker> tracker_;
    FrameCompositor* compositor_ = nullptr;  // released with dispose() + deleteLater()
};

}  // namespace quorvel
