// Clipboard text between the UTF-8 that other programs offer and the UTF-16 of the exports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::native::clip {

// A byte that starts no valid UTF-8 sequence becomes U+FFFD.
std::u16string fromUtf8(const std::vector<uint8_t>& in);
// An unpaired surrogate becomes U+FFFD.
std::vector<uint8_t> toUtf8(const std::u16string& in);

}  // namespace quorvel::native::clip
