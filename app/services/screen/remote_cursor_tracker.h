#pragma once

// Controller side: keeps the host's cursor shapes (at most 65, oldest dropped, each at most
// 256 x 256 pixels) and publishes the current RemoteCursor from the position updates on "fast" and
// the shapes on "control".
//
// Threads: the UI thread only.

#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>

#include <memory>
#include <optional>

#include "models/session_channel.h"

namespace quorvel {

class MediaLink;
class WebRtcPeer;

struct RemoteCursor {
    int x = 0;  // picture pixels of the hot spot
    int y = 0;
    QImage image;  // null while the shape is unknown
    int hotX = 0;
    int hotY = 0;
};

class RemoteCursorTracker : public QObject {
    Q_OBJECT
public:
    static constexpr int kCacheLimit = 64;  // entries kept besides the one being stored
    // The host reads shapes into a buffer of 256 x 256 pixels; nothing bigger is a cursor.
    static constexpr int kMaxShapeSide = 256;
    // Text of one shape message: the PNG of the largest shape, uncompressed, in base64, and room
    // for the keys.
    static constexpr qsizetype kMaxShapeMessage = 400 * 1024;

    explicit RemoteCursorTracker(MediaLink* link, QObject* parent = nullptr);
    // Over a peer (which must outlive the tracker).
    explicit RemoteCursorTracker(WebRtcPeer* peer, QObject* parent = nullptr);
    ~RemoteCursorTracker() override;

    // None while the pointer is hidden or nothing arrived yet.
    const std::optional<RemoteCursor>& cursor() const { return cursor_; }
    int cachedShapes() const { return int(order_.size()); }
    void dispose();

Q_SIGNALS:
    void cursorChanged();

private:
    struct Shape {
        int hotX = 0;
        int hotY = 0;
        QImage image;
    };
    void onText(SessionChannel channel, const QString& text);
    void publish(std::optional<RemoteCursor> cursor);

    MediaLink* link_;
    std::unique_ptr<MediaLink> ownedLink_;
    std::optional<RemoteCursor> cursor_;
    QHash<qint64, Shape> shapes_;
    QList<qint64> order_;  // insertion order of shapes_
    std::optional<qint64> currentId_;
    bool disposed_ = false;
    QMetaObject::Connection subscription_;
};

}  // namespace quorvel
