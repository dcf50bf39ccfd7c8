/*
 * Receives the host's screen frames: text and binary messages on video go through the chunk
 * receiver, and each completed payload is emitted as frame. Outgoing traffic is the keyframe
 * request and flow-control acks. Both are sent through the same link and both stop after dispose.
 */
#include "services/screen/screen_share_viewer.h"
#include "services/screen/frame_trace.h"

#include "services/screen/bandwidth_monitor.h"
#include "services/screen/frame_flow_control.h"
#include "services/screen/media_link.h"

namespace quorvel {

ScreenShareViewer::ScreenShareViewer(BandwidthMonitor* monitor, MediaLink* link, QObject* parent)
    : QObject(parent), monitor_(monitor), link_(link) {
    subscriptions_ << connect(link_, &MediaLink::textMessage, this, &ScreenShareViewer::onText);
    subscriptions_ << connect(link_, &MediaLink::binaryMessage, this, &ScreenShareViewer::onBinary);
    // Connected before watchOpen below, which may emit channelOpened at once when video is already
    // open.
    subscriptions_ << connect(link_, &MediaLink::channelOpened, this,
                              [this](SessionChannel channel) {
                                  if (channel == SessionChannel::video) requestKeyframe();
                              });
    link_->watchOpen(SessionChannel::video);
}

ScreenShareViewer::ScreenShareViewer(BandwidthMonitor* monitor, WebRtcPeer* peer, QObject* parent)
    : ScreenShareViewer(monitor, new PeerMediaLink(peer), parent) {
    ownedLink_.reset(link_);
}

ScreenShareViewer::~ScreenShareViewer() {
    dispose();
}

void ScreenShareViewer::onText(SessionChannel channel, const QString& text) {
    if (disposed_ || channel != SessionChannel::video) return;
    // The receiver yields a payload only when a message completes one; partial chunks yield
    // nothing.
    if (auto payload = receiver_.feedText(text)) {
        frame_trace::mark(frame_trace::Stage::received);
        Q_EMIT frame(*payload);
    }
}

void ScreenShareViewer::onBinary(SessionChannel channel, const QByteArray& bytes) {
    if (disposed_ || channel != SessionChannel::video) return;
    // Counts every binary chunk as it arrives, before reassembly; text messages are not counted.
    if (monitor_) monitor_->recordReceived(bytes.size());
    if (auto payload = receiver_.feedBinary(bytes)) {
        frame_trace::mark(frame_trace::Stage::received);
        Q_EMIT frame(*payload);
    }
}

void ScreenShareViewer::requestKeyframe() {
    if (disposed_) return;
    // sendText throws when video is not open or the message is too large; the request is then
    // dropped, and the open signal sends another.
    try {
        link_->sendText(SessionChannel::video, QStringLiteral("{\"key\":1}"));
    } catch (...) {
    }
}

void ScreenShareViewer::ack() {
    if (disposed_) return;
    FrameFlowControl::sendAck(link_);
}

void ScreenShareViewer::dispose() {
    if (disposed_) return;
    disposed_ = true;
    // Only the connections are cut; an owned link lives on until the destructor.
    for (const auto& c : subscriptions_) disconnect(c);
    subscriptions_.clear();
}

}  // namespace quorvel
