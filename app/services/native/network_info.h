#pragma once

// Binding of rs_net_get_primary_mac (UI thread).

#include <QString>
#include <optional>

namespace quorvel {

class NativeLibraryLoader;

// The MAC address of the main network adapter as "AA:BB:CC:DD:EE:FF", or nothing when the
// library cannot be loaded, lacks the export or finds no adapter.
std::optional<QString> primaryMacAddress(NativeLibraryLoader& loader);

}  // namespace quorvel
