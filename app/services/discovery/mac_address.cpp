/*
 * Parses MAC address text into six bytes, formats bytes back as colon-separated uppercase
 * hexadecimal, and gives the canonical form of an announced address. parseMacAddress reports each
 * failure by throwing MacAddressError, whose message describe composes from the kind, the whole
 * text and the offending part. canonicalAnnouncedMac checks the strict 17-character shape first,
 * so its parse never throws.
 */
#include "services/discovery/mac_address.h"

#include <QRegularExpression>
#include <QStringList>
#include <algorithm>

namespace quorvel {

namespace {

std::string describe(MacAddressError::Kind kind, const QString& text, const QString& part) {
    switch (kind) {
        case MacAddressError::Kind::wrongPartCount:
            return ("Invalid MAC address: " + text).toStdString();
        case MacAddressError::Kind::notHexadecimal:
            return ("Invalid hexadecimal number \"" + part + "\" in MAC address: " + text)
                .toStdString();
        case MacAddressError::Kind::outOfRange:
            return ("MAC address part \"" + part + "\" is above FF: " + text).toStdString();
    }
    // Reached only for a kind value outside the enumeration.
    return "Invalid MAC address";
}

bool isHexDigit(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

}  // namespace

MacAddressError::MacAddressError(Kind kind, QString text, QString part)
    : std::invalid_argument(describe(kind, text, part)),
      kind_(kind),
      text_(std::move(text)),
      part_(std::move(part)) {}

MacBytes parseMacAddress(const QString& text) {
    static const QRegularExpression separators(QStringLiteral("[:-]"));
    const QStringList parts = text.split(separators);
    if (parts.size() != 6) throw MacAddressError(MacAddressError::Kind::wrongPartCount, text, {});
    MacBytes bytes{};
    for (int i = 0; i < 6; ++i) {
        const QString& part = parts[i];
        // An empty part comes from adjacent separators, as in "AA::BB:CC:DD:EE:FF", or from a
        // separator at either end.
        if (part.isEmpty() || !std::all_of(part.begin(), part.end(), isHexDigit))
            throw MacAddressError(MacAddressError::Kind::notHexadecimal, text, part);
        // Leading zeros are harmless ("00ff"); the value is what must fit a byte.
        bool ok = false;
        // More than sixteen digits could overflow the 64-bit conversion, so such a part gets a
        // value above FF and is reported as outOfRange without converting; "100" reads as 256 and
        // is refused the same way.
        const qulonglong value = part.size() > 16 ? 0x100 : part.toULongLong(&ok, 16);
        if (part.size() > 16 || !ok || value > 0xFF)
            throw MacAddressError(MacAddressError::Kind::outOfRange, text, part);
        bytes[i] = static_cast<std::uint8_t>(value);
    }
    return bytes;
}

QString formatMacAddress(const MacBytes& bytes) {
    QString out;
    out.reserve(17);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += u':';
        // Width 2 with zero fill turns byte 10 into "0A".
        out += QStringLiteral("%1").arg(bytes[i], 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

std::optional<QString> canonicalAnnouncedMac(const QString& text) {
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{2}([:-][0-9A-Fa-f]{2}){5}$"));
    if (text.size() != 17 || !form.match(text).hasMatch()) return std::nullopt;
    return formatMacAddress(parseMacAddress(text));
}

}  // namespace quorvel
