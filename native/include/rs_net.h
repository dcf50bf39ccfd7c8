// Network adapter query of quorvel_native.
#pragma once

#include "rs_common.h"

// Writes the MAC address of the main network adapter into the caller's buffer `out` of `len`
// bytes as zero-terminated text "XX:XX:XX:XX:XX:XX" (upper-case hex, 18 bytes with the zero).
// Returns 1, or 0 when `len` < 18 (buffer untouched) or no suitable adapter exists.
RS_API int32_t rs_net_get_primary_mac(char* out, int32_t len);
