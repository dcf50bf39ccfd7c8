// The code both users read to each other to make sure no one sits between their devices: it
// depends on both DTLS certificates, and either side computes it the same way.

#include "webrtc_peer.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>

namespace quorvel {
namespace {

// Separates this use of SHA-256 from any other; identical on every installation. 15 characters.
constexpr char kSecurityCodeLabel[] = "quorvel-sas-v1:";
static_assert(sizeof(kSecurityCodeLabel) - 1 == 15);

}  // namespace

std::optional<QString> WebRtcPeer::fingerprintOf(const QString& sdp) {
    static const QRegularExpression line(QStringLiteral("^a=fingerprint:(\\S+ \\S+)"),
                                         QRegularExpression::MultilineOption);
    const auto match = line.match(sdp);
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toUpper();
}

QString WebRtcPeer::securityCodeFor(const QString& a, const QString& b) {
    QStringList both{a, b};
    std::sort(both.begin(), both.end());
    const QByteArray input = QByteArray(kSecurityCodeLabel) + both.join(QLatin1Char('|')).toUtf8();
    const QByteArray digest = QCryptographicHash::hash(input, QCryptographicHash::Sha256);
    quint64 n = 0;
    for (int i = 0; i < 8; ++i) n = (n << 8) | static_cast<quint8>(digest[i]);
    const QString digits =
        QStringLiteral("%1").arg(n % 1'000'000'000'000ULL, 12, 10, QLatin1Char('0'));
    return digits.mid(0, 4) + QLatin1Char(' ') + digits.mid(4, 4) + QLatin1Char(' ') +
           digits.mid(8, 4);
}

}  // namespace quorvel
