// rs_net_get_primary_mac: formats the main adapter's address as "XX:XX:XX:XX:XX:XX".
#include "rs_net.h"

#include <cstdio>
#include <cstring>

#include "abi_guard.h"
#include "net_backend.h"

RS_API int32_t rs_net_get_primary_mac(char* out, int32_t len) {
    return quorvel::native::guardBool([&] {
        constexpr int32_t kTextBytes = 18;  // 17 characters and the terminating zero
        // A buffer shorter than 18 bytes is refused rather than truncated.
        if (!out || len < kTextBytes) return false;
        uint8_t mac[6];
        if (!quorvel::native::primaryMacAddress(mac)) return false;
        char text[kTextBytes];
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2],
                      mac[3], mac[4], mac[5]);
        // On every failure path `out` is left untouched, because it is written only here, once the
        // address is known.
        std::memcpy(out, text, kTextBytes);
        return true;
    });
}
