/*
 * Writes chat messages in their wire JSON and reads received ones back. toJson builds the text by
 * hand and uses Qt's JSON writer only to escape the message body. parseReceived checks the three
 * fields and parses the time with parseIso. It then takes the sender from the receiver's own role,
 * not from the wire.
 */
#include "models/chat_message.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace quorvel::chat_wire {

namespace {

// No zone suffix is written, so the time stays on the sender's local clock: 14:05:09.123 goes out
// as "...T14:05:09.123000".
QString localIsoWithMicros(const QDateTime& t) {
    // Milliseconds are all the clock offers; the wire form carries six digits.
    return t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QStringLiteral("000");
}

std::optional<QDateTime> parseIso(const QString& text) {
    // Qt reads at most milliseconds; a longer fraction is cut to them first.
    static const QRegularExpression shape(
        QStringLiteral("^(\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}(?::\\d{2})?)(?:[.,](\\d{1,9}))?(Z|[+-]"
                       "\\d{2}:?\\d{2})?$"));
    const QRegularExpressionMatch m = shape.match(text);
    if (!m.hasMatch()) return std::nullopt;
    QString normal = m.captured(1);
    if (!m.captured(2).isEmpty())
        normal += QLatin1Char('.') + m.captured(2).left(3).leftJustified(3, QLatin1Char('0'));
    normal += m.captured(3);
    // Without a zone suffix, Qt reads the time as local time.
    QDateTime t = QDateTime::fromString(normal, Qt::ISODateWithMs);
    if (!t.isValid()) return std::nullopt;
    return t;
}

}  // namespace

QString toJson(const ChatMessage& message) {
    // Written by hand to keep the key order sender, text, sentAt.
    const QString text =
        QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("t"), message.text}})
                              .toJson(QJsonDocument::Compact));
    // {"t":...} prints five characters before the quoted body and one after it, so mid(5, size -
    // 6) keeps just the quoted, escaped string.
    return QStringLiteral("{\"sender\":\"%1\",\"text\":%2,\"sentAt\":\"%3\"}")
        .arg(peerRoleWire(message.sender), text.mid(5, text.size() - 6),
             localIsoWithMicros(message.sentAt));
}

std::optional<ChatMessage> parseReceived(const QString& text, PeerRole ownRole) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue sender = o.value(QStringLiteral("sender"));
    const QJsonValue body = o.value(QStringLiteral("text"));
    const QJsonValue sentAt = o.value(QStringLiteral("sentAt"));
    if (!sender.isString() || !body.isString() || !sentAt.isString()) return std::nullopt;
    // The wire sender must name one of the two roles, though its value is not used further.
    if (sender.toString() != QLatin1String("host") &&
        sender.toString() != QLatin1String("controller"))
        return std::nullopt;
    const std::optional<QDateTime> when = parseIso(sentAt.toString());
    if (!when) return std::nullopt;
    ChatMessage m;
    // A host's messages all come from the controller and the other way round. An idle ownRole also
    // yields host.
    m.sender = ownRole == PeerRole::host ? PeerRole::controller : PeerRole::host;
    // Over-long text is cut, not refused.
    m.text = body.toString().left(kMaxReceivedChars);
    m.sentAt = *when;
    return m;
}

}  // namespace quorvel::chat_wire
