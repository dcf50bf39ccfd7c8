// Small cryptographic helpers over the operating system's secure random generator and
// OpenSSL-backed Qt hashes.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace quorvel::crypto {

// 32 secure random bytes as base64url without padding: 43 characters.
QString randomToken();
// A uniformly distributed secure random integer in [low, high].
std::uint32_t secureRandomInRange(std::uint32_t low, std::uint32_t high);
// RFC 4648 base64url alphabet, "=" padding removed.
QString base64Url(const QByteArray& bytes);
QByteArray hmacSha256(const QByteArray& key, const QByteArray& message);
// Compares every character without stopping early; different lengths compare unequal.
bool constantTimeEquals(const QString& a, const QString& b);

}  // namespace quorvel::crypto
