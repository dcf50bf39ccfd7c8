/*
 * Wraps OpenSSL for SHA-256 digests, lower-case hex, random base64url tokens and constant-time
 * digest comparison, throwing std::runtime_error when OpenSSL reports failure instead of returning
 * a partial result.
 */
#include "crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

namespace quorvel::signal {

Digest sha256(std::string_view text) {
    Digest out{};
    unsigned int len = 0;
    // A digest whose length is not the 32 bytes `out` holds counts as a failure too.
    if (EVP_Digest(text.data(), text.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 ||
        len != out.size()) {
        throw std::runtime_error("SHA-256 failed");
    }
    return out;
}

std::string toHex(const Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(digest.size() * 2);
    for (std::uint8_t b : digest) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0xf]);
    }
    return out;
}

std::string randomToken() {
    std::array<std::uint8_t, 32> raw{};
    if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
        throw std::runtime_error("secure random generator failed");
    }
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    out.reserve(43);
    std::size_t i = 0;
    // Each 3 bytes form 24 bits split into four 6-bit alphabet indexes; the 10 full groups give 40
    // characters.
    for (; i + 3 <= raw.size(); i += 3) {
        std::uint32_t v = (raw[i] << 16) | (raw[i + 1] << 8) | raw[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    // 32 = 10 * 3 + 2: two bytes left, three characters, no padding.
    std::uint32_t v = (raw[i] << 16) | (raw[i + 1] << 8);
    // The last two bytes are 16 bits shifted into the top of 24, so the third index carries two
    // zero bits; these are characters 41 to 43.
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    return out;
}

bool constantTimeEqual(const Digest& a, const Digest& b) {
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quorvel::signal
