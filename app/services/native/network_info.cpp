/*
 * Reads the main adapter's MAC address through the native export into a zeroed 32-byte buffer and
 * returns it as text, or nothing on any failure.
 */
#include "services/native/network_info.h"

#include <cstdint>
#include <cstring>

#include "services/native/native_library_loader.h"

namespace quorvel {

std::optional<QString> primaryMacAddress(NativeLibraryLoader& loader) {
    using MacFn = int32_t (*)(uint8_t*, int32_t);
    try {
        auto fn = loader.resolveAs<MacFn>("rs_net_get_primary_mac");
        if (!fn) return std::nullopt;
        uint8_t buffer[32] = {};
        // Only a return of exactly 1 counts as success.
        if (fn(buffer, sizeof buffer) != 1) return std::nullopt;
        // The library writes a terminated text; a missing terminator is not trusted.
        const void* end = std::memchr(buffer, 0, sizeof buffer);
        if (!end) return std::nullopt;
        // The length is the number of bytes before the first NUL.
        return QString::fromUtf8(reinterpret_cast<const char*>(buffer),
                                 static_cast<const uint8_t*>(end) - buffer);
    } catch (...) {
        // Catches everything, including NativeLibraryError from opening the library, so callers
        // only ever see an empty optional.
        return std::nullopt;
    }
}

}  // namespace quorvel
