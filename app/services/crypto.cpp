/*
 * Thin helpers over QRandomGenerator::system(), QByteArray's base64 and
 * QMessageAuthenticationCode; randomToken passes its random bytes through base64Url.
 */
#include "services/crypto.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <array>

namespace quorvel::crypto {

QString base64Url(const QByteArray& bytes) {
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString randomToken() {
    std::array<quint32, 8> words;
    // QRandomGenerator::system() reads the kernel's CSPRNG (getrandom / BCryptGenRandom).
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    // Eight 32-bit words make 32 bytes, which is 43 base64url characters without padding.
    return base64Url(QByteArray(reinterpret_cast<const char*>(words.data()), 32));
}

std::uint32_t secureRandomInRange(std::uint32_t low, std::uint32_t high) {
    // bounded() rejects biased draws, so every value is equally likely.
    return low + QRandomGenerator::system()->bounded(quint64(high) - low + 1);
}

QByteArray hmacSha256(const QByteArray& key, const QByteArray& message) {
    return QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha256);
}

bool constantTimeEquals(const QString& a, const QString& b) {
    if (a.size() != b.size()) return false;
    // XORs are OR-ed into diff so the loop never exits early; any differing character leaves diff
    // nonzero.
    char16_t diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= a.at(i).unicode() ^ b.at(i).unicode();
    return diff == 0;
}

}  // namespace quorvel::crypto
