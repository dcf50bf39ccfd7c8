/*
 * Builds and tears down the controller's viewing chain on one peer. start() first releases any
 * earlier chain. It then creates the monitor, the viewer on top of it, the compositor fed by the
 * viewer's frame signal, and the cursor tracker. The compositor's keyframe and ack callbacks hold
 * a QPointer, so they do nothing once the viewer is gone.
 */
#include "providers/session/viewer_pipeline.h"

#include <QPointer>

#include "services/screen/bandwidth_monitor.h"
#include "services/screen/frame_compositor.h"
#include "services/screen/remote_cursor_tracker.h"
#include "services/screen/screen_share_viewer.h"

namespace quorvel {

ViewerPipeline::ViewerPipeline(QObject* parent) : QObject(parent) {}

ViewerPipeline::~ViewerPipeline() {
    // drop() rather than release(), so destruction emits no changed().
    drop();
}

void ViewerPipeline::start(WebRtcPeer* peer) {
    // Prevents a second start() from leaving the earlier chain alive alongside the new one.
    release();
    monitor_ = std::make_unique<BandwidthMonitor>(peer);
    viewer_ = std::make_unique<ScreenShareViewer>(monitor_.get(), peer);
    QPointer<ScreenShareViewer> viewer(viewer_.get());
    compositor_ = new FrameCompositor(
        [viewer] {
            if (viewer) viewer->requestKeyframe();
        },
        [viewer] {
            if (viewer) viewer->ack();
        });
    connect(viewer_.get(), &ScreenShareViewer::frame, compositor_, &FrameCompositor::onPayload);
    tracker_ = std::make_unique<RemoteCursorTracker>(peer);
    emit changed();
}

void ViewerPipeline::release() {
    if (drop()) emit changed();
}

bool ViewerPipeline::drop() {
    // Returns false when nothing is built, so release() signals only real changes.
    if (!compositor_ && !monitor_ && !viewer_ && !tracker_) return false;
    if (FrameCompositor* compositor = std::exchange(compositor_, nullptr)) {
        compositor->dispose();
        // Decoding may still be finishing on the pool; its queued result needs the object.
        compositor->deleteLater();
    }
    if (tracker_) tracker_->dispose();
    if (viewer_) viewer_->dispose();
    if (monitor_) monitor_->dispose();
    tracker_.reset();
    viewer_.reset();
    monitor_.reset();
    return true;
}

}  // namespace quorvel
