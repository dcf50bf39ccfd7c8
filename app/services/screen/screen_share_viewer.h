#pragma once

// Controller side: reassembles the host's frame payloads from "video", counts their bytes for
// the bandwidth monitor and publishes each complete payload (frame). Sends the keyframe request
// {"key":1} as soon as "video" opens, and on demand; sends the acknowledgements of flow control.
//
// Threads: the UI thread only.

#include "services/screen/chunking.h"

#include <QByteArray>
#include <QObject>

#include <memory>

namespace quorvel {

class BandwidthMonitor;
class MediaLink;
class WebRtcPeer;

class ScreenShareViewer : public QObject {
    Q_OBJECT
public:
    ScreenShareViewer(BandwidthMonitor* monitor, MediaLink* link, QObject* parent = nullptr);
    ScreenShareViewer(BandwidthMonitor* monitor, WebRtcPeer* peer, QObject* parent = nullptr);
    ~ScreenShareViewer() override;

    void requestKeyframe();
    void ack();
    void dispose();
    MediaLink* link() const { return link_; }

Q_SIGNALS:
    void frame(const QByteArray& payload);

private:
    void onText(SessionChannel channel, const QString& text);
    void onBinary(SessionChannel channel, const QByteArray& bytes);

    BandwidthMonitor* monitor_;
    std::unique_ptr<MediaLink> ownedLink_;
    MediaLink* link_;
    ChunkedReceiver receiver_;
    bool disposed_ = false;
    QList<QMetaObject::Connection> subscriptions_;
};

}  // namespace quorvel
