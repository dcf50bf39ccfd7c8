// Parsing of MAC address texts as people type them and as hosts announce them.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace quorvel {

using MacBytes = std::array<std::uint8_t, 6>;

// Why a text is not a MAC address; the message is an English sentence for logs.
class MacAddressError : public std::invalid_argument {
public:
    enum class Kind {
        wrongPartCount,  // not six parts between ":" or "-"
        notHexadecimal,  // a part that is empty or holds a non-hexadecimal character
        outOfRange,      // a part above FF
    };
    MacAddressError(Kind kind, QString text, QString part);
    Kind kind() const { return kind_; }
    // The text exactly as it was given.
    const QString& text() const { return text_; }
    // The offending part (empty for wrongPartCount).
    const QString& part() const { return part_; }

private:
    Kind kind_;
    QString text_;
    QString part_;
};

// Splits at every ":" or "-" (both may be mixed) and reads each of the six parts as a
// hexadecimal number of one or two digits. Throws MacAddressError.
MacBytes parseMacAddress(const QString& text);

// "AA:BB:CC:DD:EE:FF".
QString formatMacAddress(const MacBytes& bytes);

// The canonical form of an announced address, or nothing unless the text is exactly six
// two-digit hexadecimal parts separated by ":" or "-" (17 characters).
std::optional<QString> canonicalAnnouncedMac(const QString& text);

}  // namespace quorvel
