/*
 * Reads and writes the clipboard channel's text messages. parse sorts each message into text, a
 * valid or out-of-range image header, or something to ignore; the two writers produce the matching
 * JSON.
 */
#include "models/clipboard_message.h"

#include <QJsonDocument>
#include <QJsonObject>

#include "models/json_numbers.h"

namespace quorvel::clipboard_wire {

Message parse(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return Ignored{};
    const QJsonObject o = doc.object();
    // A missing or non-text type reads as an empty string and ends in Ignored.
    const QString type = o.value(QStringLiteral("type")).toString();
    if (type == QLatin1String("text")) {
        const QJsonValue t = o.value(QStringLiteral("text"));
        // Oversized text is dropped like malformed input, not reported.
        if (!t.isString() || t.toString().size() > kMaxTextChars) return Ignored{};
        return Text{t.toString()};
    }
    if (type == QLatin1String("image")) {
        const QJsonValue b = o.value(QStringLiteral("bytes"));
        if (!b.isDouble()) return BadImageHeader{};
        const double d = b.toDouble();
        const std::optional<qint64> n = truncatedInt64(d);
        // Fractions fail the round trip: 5.5 truncates to 5, and 5.0 differs from 5.5. Zero and
        // sizes above 64 MiB fail the range.
        if (!n || double(*n) != d || *n < 1 || *n > kMaxImageBytes) return BadImageHeader{};
        return ImageHeader{*n};
    }
    return Ignored{};
}

QString textJson(const QString& text) {
    const QString quoted = QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("t"), text}}).toJson(QJsonDocument::Compact));
    // The compact object {"t":...} minus its first five characters and its last one is the
    // escaped, quoted text.
    return QStringLiteral("{\"type\":\"text\",\"text\":%1}").arg(quoted.mid(5, quoted.size() - 6));
}

QString imageHeaderJson(qint64 bytes) {
    return QStringLiteral("{\"type\":\"image\",\"bytes\":%1}").arg(bytes);
}

}  // namespace quorvel::clipboard_wire
