/*
 * Builds a ContactCard from a received card map, insisting on a text device id and a nine-digit
 * code and treating the other keys as optional.
 */
#include "models/contact_card.h"

#include <algorithm>

namespace quorvel {

std::optional<ContactCard> ContactCard::fromCard(const QVariantMap& card) {
    auto textOf = [&card](const char* key) -> std::optional<QString> {
        const QVariant v = card.value(QLatin1String(key));
        // Only values held as QString count, so a number under "code" is absent, not converted.
        if (v.typeId() == QMetaType::QString) return v.toString();
        return std::nullopt;
    };
    const std::optional<QString> id = textOf("deviceId");
    const std::optional<QString> code = textOf("code");
    // Exactly nine ASCII digits (a pattern's "$" would also let a trailing newline through).
    const auto isDigit = [](QChar c) { return c >= u'0' && c <= u'9'; };
    if (!id || !code || code->size() != 9 || !std::all_of(code->begin(), code->end(), isDigit))
        return std::nullopt;
    ContactCard result;
    result.deviceId = *id;
    result.code = *code;
    result.name = textOf("name").value_or(QString()).trimmed();
    // A missing or blank name, such as "  ", falls back to the code.
    if (result.name.isEmpty()) result.name = *code;
    result.platform = textOf("platform");
    result.presenceToken = textOf("presenceToken");
    return result;
}

}  // namespace quorvel
