// The platform side of rs_net_get_primary_mac (native/x11/net_linux.cpp,
// native/windows/net_windows.cpp).
#pragma once

#include <cstdint>

namespace quorvel::native {

// The 6-byte hardware address of the main network adapter; false when none qualifies.
bool primaryMacAddress(uint8_t mac[6]);

}  // namespace quorvel::native
