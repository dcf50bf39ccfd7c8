/*
 * Implements the chunk framing: the sender writes a header and then slices the payload, while the
 * receiver turns a header into a pending state and appends binary messages until totalBytes is
 * reached. The two share no state and rely on the channel keeping the order.
 */
#include "services/screen/chunking.h"

#include "services/screen/media_link.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace quorvel {

QString ChunkHeader::toJsonText() const {
    return QStringLiteral("{\"id\":%1,\"totalBytes\":%2,\"chunkCount\":%3}")
        .arg(id)
        .arg(totalBytes)
        .arg(chunkCount);
}

ChunkedSender::ChunkedSender(MediaLink* link, SessionChannel channel)
    : link_(link), channel_(channel) {}

void ChunkedSender::send(const QByteArray& payload) {
    const qsizetype n = payload.size();
    ChunkHeader header;
    header.id = nextId_++;
    header.totalBytes = n;
    // Ceiling division with a floor of one: 40000 bytes gives (40000 + 15999) / 16000 = 3 chunks
    // of 16000, 16000 and 8000; 0 bytes gives 1.
    header.chunkCount = std::max<qint64>(1, (n + kChunkSize - 1) / kChunkSize);
    link_->sendText(channel_, header.toJsonText());
    // An empty payload still gets one empty binary message, matching its chunkCount of 1.
    if (n == 0) {
        link_->sendBinary(channel_, QByteArray());
        return;
    }
    for (qsizetype at = 0; at < n; at += kChunkSize) {
        const qsizetype len = std::min(kChunkSize, n - at);
        // A copy per chunk, not a raw view: the peer hands the message to its network thread
        // later, when this payload may already be gone. The whole payload is sent as is when
        // it fits one chunk.
        link_->sendBinary(channel_, len == n ? payload : payload.mid(at, len));
    }
}

namespace {

// An integral JSON number (JSON has no integer type; 12.0 counts, 12.5 and "12" do not).
std::optional<qint64> integerOf(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // 9e15 stays below 2^53, so every accepted value converts to qint64 exactly.
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9.0e15) return std::nullopt;
    return qint64(d);
}

}  // namespace

void ChunkedReceiver::reset() {
    pending_.reset();
    builder_.clear();
}

std::optional<QByteArray> ChunkedReceiver::feedText(const QString& text) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject obj = doc.object();
    // Text without totalBytes is not a header and leaves a payload in progress untouched.
    if (!obj.contains(QStringLiteral("totalBytes"))) return std::nullopt;

    const auto id = integerOf(obj.value(QStringLiteral("id")));
    const auto total = integerOf(obj.value(QStringLiteral("totalBytes")));
    const auto count = integerOf(obj.value(QStringLiteral("chunkCount")));
    // Any header, valid or not, first drops the partial payload.
    reset();
    if (!id || !total || !count || *total < 0 || *total > kMaxPayload) return std::nullopt;
    // A zero-byte payload completes at once; its empty binary message then finds nothing pending
    // and is ignored.
    if (*total == 0) return QByteArray();
    pending_ = ChunkHeader{*id, *total, *count};
    builder_.reserve(*total);
    return std::nullopt;
}

std::optional<QByteArray> ChunkedReceiver::feedBinary(const QByteArray& bytes) {
    if (!pending_) return std::nullopt;
    const qint64 total = pending_->totalBytes;
    // Only the missing bytes are taken, so surplus bytes are dropped; completion goes by byte
    // count, not chunkCount.
    builder_.append(bytes.constData(), std::min<qint64>(bytes.size(), total - builder_.size()));
    if (builder_.size() < total) return std::nullopt;
    QByteArray payload = std::move(builder_);
    reset();
    return payload;
}

}  // namespace quorvel
