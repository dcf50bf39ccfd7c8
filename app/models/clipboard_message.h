#pragma once

// Text messages of the "clipboard" channel. Image data follows an image header as binary
// messages.

#include <QString>
#include <QtGlobal>

#include <variant>

namespace quorvel::clipboard_wire {

// Longest text sent or accepted (UTF-16 code units).
inline constexpr qsizetype kMaxTextChars = 1'048'576;
// Largest PNG sent or accepted.
inline constexpr qint64 kMaxImageBytes = 67'108'864;
// Image data travels in binary messages of this size (the last one shorter).
inline constexpr qint64 kChunkBytes = 16'000;

struct Text {
    QString text;  // at most kMaxTextChars
};
struct ImageHeader {
    qint64 bytes = 0;  // 1..kMaxImageBytes
};
// A header whose size is out of range: drops an image being gathered.
struct BadImageHeader {};
struct Ignored {};

using Message = std::variant<Ignored, Text, ImageHeader, BadImageHeader>;
Message parse(const QString& text);

QString textJson(const QString& text);
QString imageHeaderJson(qint64 bytes);

}  // namespace quorvel::clipboard_wire
