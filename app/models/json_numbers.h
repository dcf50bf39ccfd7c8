#pragma once

// Numbers read from JSON that the other device or the server wrote. JSON numbers arrive as
// doubles, and converting a double that the target type cannot hold (1e20 to an int, a NaN) is
// undefined behaviour: every such number goes through one of these, which answer nothing for a
// value out of range, and the caller drops the message as malformed.

#include <QJsonValue>
#include <QtGlobal>

#include <cmath>
#include <limits>
#include <optional>

namespace quorvel {

// Doubles hold every integer up to 2^53 exactly; beyond that no sender's integer survives anyway.
inline constexpr double kMaxExactJsonInteger = 9007199254740992.0;

// The int a number stands for, truncated toward zero; nothing when an int cannot hold it.
inline std::optional<int> truncatedInt(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double t = std::trunc(value);
    if (t < std::numeric_limits<int>::min() || t > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(t);
}

// The same for 64-bit values (times in milliseconds, handles), within +-2^53.
inline std::optional<qint64> truncatedInt64(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double t = std::trunc(value);
    if (t < -kMaxExactJsonInteger || t > kMaxExactJsonInteger) return std::nullopt;
    return static_cast<qint64>(t);
}

// A JSON value that is a number and an exact int (12 and 12.0, not 12.5, "12" or 1e10).
inline std::optional<int> exactInt(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    const std::optional<int> i = truncatedInt(d);
    if (!i || double(*i) != d) return std::nullopt;
    return i;
}

}  // namespace quorvel
