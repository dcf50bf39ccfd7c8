#pragma once

// Drawing events over the session's "annotation" channel. Publishes every event, own and
// received, on `event` in the order they happen; keeps no strokes (whoever draws keeps those,
// with their own limits).
//
// Lifetime: made by the annotation feature over the session's peer, disposed with it.
// Threads: the UI thread only.

#include <QObject>
#include <QPointer>

#include "models/annotation_event.h"

namespace quorvel {

class WebRtcPeer;

class AnnotationService : public QObject {
    Q_OBJECT
public:
    explicit AnnotationService(WebRtcPeer* peer, QObject* parent = nullptr);
    ~AnnotationService() override;

    // Sends the event's JSON form, then publishes it. false (and nothing published) when the
    // channel does not take it (not open yet, closed, no peer, disposed).
    bool send(const AnnotationEvent& event);
    // Stops listening; nothing is published afterwards.
    void dispose();
    bool disposed() const { return disposed_; }

signals:
    void event(const quorvel::AnnotationEvent& event);

private:
    void onText(const QString& text);

    QPointer<WebRtcPeer> peer_;
    QMetaObject::Connection subscription_;
    bool disposed_ = false;
};

}  // namespace quorvel
