/*
 * Builds the TXT entries a host announces and turns a received record into a DiscoveredHost only
 * when it passes the checks. parseAnnouncement reads the entries once, keeping the first value of
 * each known key and marking the key ambiguous when a later copy differs. It then checks the code,
 * cleans the name with printableName and canonicalises the MAC. instanceNameFor fits the outgoing
 * name to a DNS label.
 */
#include "services/discovery/lan_txt_record.h"

#include "services/discovery/mac_address.h"

namespace quorvel::lan {

namespace {

bool isNineDigits(const QByteArray& value) {
    return value.size() == 9 &&
           std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

QString printableName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (QChar c : name) {
        const auto category = c.category();
        const bool hidden = category == QChar::Other_Control || category == QChar::Other_Format ||
                            category == QChar::Separator_Line ||
                            category == QChar::Separator_Paragraph;
        out += hidden ? QChar(u' ') : c;
    }
    return out.simplified();
}

}  // namespace

QList<QByteArray> buildTxtRecord(const QString& sessionCode, const std::optional<QString>& mac) {
    QList<QByteArray> txt;
    txt << QByteArray(kSessionCodeKey) + '=' + sessionCode.toUtf8();
    if (mac && !mac->isEmpty()) txt << QByteArray(kMacKey) + '=' + mac->toUtf8();
    return txt;
}

std::optional<DiscoveredHost> parseAnnouncement(const QString& instanceName,
                                                const QList<QByteArray>& txt) {
    std::optional<QByteArray> code;
    std::optional<QByteArray> mac;
    bool codeAmbiguous = false;
    bool macAmbiguous = false;
    int seen = 0;
    for (const QByteArray& entry : txt) {
        // Entries past the 32nd are never read.
        if (++seen > kMaxTxtEntries) break;
        const int eq = entry.indexOf('=');
        if (eq <= 0) continue;  // a key without value, or no key
        const QByteArray key = entry.left(eq).toLower();
        const QByteArray value = entry.mid(eq + 1);
        // A key given twice with different values is ambiguous: which one counts depends on
        // who reads the record, so neither is trusted.
        auto take = [&](std::optional<QByteArray>& slot, bool& ambiguous) {
            if (!slot)
                slot = value;
            else if (*slot != value)
                ambiguous = true;
        };
        if (key == QByteArray(kSessionCodeKey).toLower())
            take(code, codeAmbiguous);
        else if (key == kMacKey)
            take(mac, macAmbiguous);
    }
    if (!code || codeAmbiguous || !isNineDigits(*code)) return std::nullopt;
    if (macAmbiguous) mac.reset();
    DiscoveredHost host;
    host.name = printableName(instanceName);
    if (host.name.isEmpty()) return std::nullopt;
    host.sessionCode = QString::fromLatin1(*code);
    // Only a 17-character value is offered to canonicalAnnouncedMac; anything else leaves the
    // address out.
    if (mac && mac->size() == 17) host.mac = canonicalAnnouncedMac(QString::fromLatin1(*mac));
    return host;
}

QString instanceNameFor(const QString& hostName) {
    QString name = hostName.trimmed();
    if (name.isEmpty()) name = QStringLiteral("Quorvel");
    // Chops one UTF-16 unit at a time until the UTF-8 form fits 63 bytes, and drops a high
    // surrogate left at the end so that no pair is split; 70 ASCII characters end as the first 63.
    while (name.toUtf8().size() > kMaxInstanceNameBytes) {
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate()) name.chop(1);
    }
    return name;
}

}  // namespace quorvel::lan
