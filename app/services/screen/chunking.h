#pragma once

// Cuts frame payloads into data-channel messages and puts them back together.
//
// Each payload is announced by a text header {"id":n,"totalBytes":t,"chunkCount":c} (keys in
// that order) followed by c binary messages of at most 16000 bytes on the same ordered, reliable
// channel, so no sequence numbers are needed. The receiver refuses payloads above 64 MiB, and a
// malformed header resets it.

#include <QByteArray>
#include <QString>
#include <QVariant>

#include "models/session_channel.h"

#include <optional>

namespace quorvel {

class MediaLink;

struct ChunkHeader {
    qint64 id = 0;
    qint64 totalBytes = 0;
    qint64 chunkCount = 1;
    // JSON text with the keys in wire order (QJsonObject would sort them).
    QString toJsonText() const;
};

class ChunkedSender {
public:
    static constexpr qsizetype kChunkSize = 16000;
    explicit ChunkedSender(MediaLink* link, SessionChannel channel = SessionChannel::video);
    // Sends one payload; throws the link's error when the channel is not open (the caller drops
    // the frame). Chunks are views of the payload, not copies.
    void send(const QByteArray& payload);
    qint64 nextId() const { return nextId_; }

private:
    MediaLink* link_;
    SessionChannel channel_;
    qint64 nextId_ = 0;
};

class ChunkedReceiver {
public:
    static constexpr qint64 kMaxPayload = 64 * 1024 * 1024;
    // Takes every message of the channel; returns a payload when one completes.
    std::optional<QByteArray> feedText(const QString& text);
    std::optional<QByteArray> feedBinary(const QByteArray& bytes);
    bool pending() const { return pending_.has_value(); }

private:
    void reset();
    std::optional<ChunkHeader> pending_;
    QByteArray builder_;
};

}  // namespace quorvel
