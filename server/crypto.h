// One-way fingerprints, random tokens and constant-time comparison for the signaling server.
// Host keys, presence tokens and resume tokens only ever exist here as SHA-256 digests once
// they have been received; nothing in this file logs or keeps the clear text.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvel::signal {

using Digest = std::array<std::uint8_t, 32>;

// SHA-256 of the bytes of `text`.
Digest sha256(std::string_view text);

// Lower-case hex of a digest (64 characters), the form stored in the state file.
std::string toHex(const Digest& digest);

// 32 bytes from the OS's secure generator, base64url without padding (43 characters).
// Throws std::runtime_error when the generator fails (the server refuses to hand out a
// predictable token).
std::string randomToken();

// Compares in time that depends only on the length, never on where the inputs differ.
bool constantTimeEqual(const Digest& a, const Digest& b);

struct DigestHash {
    std::size_t operator()(const Digest& d) const noexcept {
        std::size_t h;
        static_assert(sizeof(h) <= sizeof(Digest));
        __builtin_memcpy(&h, d.data(), sizeof(h));  // already uniformly distributed
        return h;
    }
};

}  // namespace quorvel::signal
