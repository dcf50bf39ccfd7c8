/*
 * Implements the input event value, its JSON wire form for the data channels and a readable form
 * for logs. toJsonText writes every number, seq included, and text only when present. fromJsonText
 * reads that layout back, reading missing or null numbers as 0, so an event survives a round trip
 * unchanged. Numbers from the peer pass through truncatedInt, so a value an int cannot hold
 * rejects the message instead of being converted.
 */
#include "models/remote_input_event.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

#include "models/errors.h"
#include "models/json_numbers.h"

namespace quorvel {

namespace {

// The highest wire number fromJsonText accepts: text is the last enumerator, so this is 10.
constexpr int kLastType = static_cast<int>(RemoteInputEventType::text);

// Indexed by the enum's value, so this list must stay in the enum's order; only toString uses it.
const char* typeName(RemoteInputEventType type) {
    static const char* const names[] = {
        "mouseMove",    "mouseLeftDown",   "mouseLeftUp",   "mouseRightDown",
        "mouseRightUp", "mouseMiddleDown", "mouseMiddleUp", "mouseWheel",
        "keyDown",      "keyUp",           "text",
    };
    return names[static_cast<int>(type)];
}

// Missing or null reads as 0; another kind than a number is a malformed message.
std::optional<int> numberField(const QJsonObject& o, QLatin1String key) {
    // Example: 12.7 gives 12, a missing key gives 0, while "12" and 1e20 both give nothing and
    // reject the message.
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return 0;
    if (!v.isDouble()) return std::nullopt;
    return truncatedInt(v.toDouble());
}

QByteArray jsonString(const QString& text) {
    // A one-element array is the shortest way to get Qt's JSON string escaping.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Dropping the first and last byte of the compact one-element array leaves just the quoted,
    // escaped string.
    return array.mid(1, array.size() - 2);
}

}  // namespace

RemoteInputEvent::RemoteInputEvent(RemoteInputEventType type, int x, int y, int vkCode,
                                   int wheelDelta, std::optional<QString> text, int seq)
    : type_(type),
      x_(x),
      y_(y),
      vkCode_(vkCode),
      wheelDelta_(wheelDelta),
      text_(std::move(text)),
      seq_(seq) {}

RemoteInputEvent RemoteInputEvent::withSeq(int seq) const {
    // Events are immutable, so a transport stamps its sequence number on a copy.
    RemoteInputEvent copy = *this;
    copy.seq_ = seq;
    return copy;
}

RemoteInputEventType RemoteInputEvent::typeFromNativeCode(int code) {
    // Native codes cover 0 to 9 only; text (10) has no native code and is refused like any other
    // out-of-range value.
    if (code < 0 || code > static_cast<int>(RemoteInputEventType::keyUp))
        throw ArgumentError(QStringLiteral("unknown native input event code: ") +
                            QString::number(code));
    return static_cast<RemoteInputEventType>(code);
}

QByteArray RemoteInputEvent::toJsonText() const {
    QByteArray out;
    out.reserve(96);
    // Fields are appended by hand to fix the key order; the type goes out as its number, not its
    // name.
    out += "{\"type\":" + QByteArray::number(static_cast<int>(type_));
    out += ",\"x\":" + QByteArray::number(x_);
    out += ",\"y\":" + QByteArray::number(y_);
    out += ",\"vkCode\":" + QByteArray::number(vkCode_);
    out += ",\"wheelDelta\":" + QByteArray::number(wheelDelta_);
    out += ",\"seq\":" + QByteArray::number(seq_);
    // Text is the only field that can need escaping, so it alone goes through Qt's JSON writer.
    if (text_) out += ",\"text\":" + jsonString(*text_);
    out += '}';
    return out;
}

std::optional<RemoteInputEvent> RemoteInputEvent::fromJsonText(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();

    const QJsonValue typeValue = o.value(QLatin1String("type"));
    if (!typeValue.isDouble()) return std::nullopt;
    const double typeNumber = typeValue.toDouble();
    // Rejects a fractional type such as 2.5 and anything outside 0 to 10 before the cast, so the
    // cast below always names a real enumerator.
    if (typeNumber != std::trunc(typeNumber) || typeNumber < 0 || typeNumber > kLastType)
        return std::nullopt;

    const auto x = numberField(o, QLatin1String("x"));
    const auto y = numberField(o, QLatin1String("y"));
    const auto vkCode = numberField(o, QLatin1String("vkCode"));
    const auto wheelDelta = numberField(o, QLatin1String("wheelDelta"));
    const auto seq = numberField(o, QLatin1String("seq"));
    if (!x || !y || !vkCode || !wheelDelta || !seq) return std::nullopt;

    std::optional<QString> eventText;
    const QJsonValue textValue = o.value(QLatin1String("text"));
    // Missing or null text means no text; a text of any other kind than a string rejects the
    // message.
    if (textValue.isString()) {
        eventText = textValue.toString();
    } else if (!textValue.isUndefined() && !textValue.isNull()) {
        return std::nullopt;
    }

    return RemoteInputEvent(static_cast<RemoteInputEventType>(static_cast<int>(typeNumber)), *x, *y,
                            *vkCode, *wheelDelta, std::move(eventText), *seq);
}

QString toString(const RemoteInputEvent& e) {
    // Zero vkCode and wheel values and absent text are left out, giving e.g.
    // RemoteInputEvent(mouseMove, 10,20, seq 0).
    QString s = QStringLiteral("RemoteInputEvent(") + QLatin1String(typeName(e.type()));
    s += QStringLiteral(", %1,%2").arg(e.x()).arg(e.y());
    if (e.vkCode() != 0) s += QStringLiteral(", vk %1").arg(e.vkCode());
    if (e.wheelDelta() != 0) s += QStringLiteral(", wheel %1").arg(e.wheelDelta());
    if (e.text()) s += QStringLiteral(", text \"%1\"").arg(*e.text());
    s += QStringLiteral(", seq %1)").arg(e.seq());
    return s;
}

}  // namespace quorvel
