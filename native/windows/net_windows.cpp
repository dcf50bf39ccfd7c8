// The main adapter on Windows: the first working Ethernet adapter, else the first working
// IEEE 802.11 adapter, in the order GetAdaptersAddresses returns them. "Working" means
// operationally up, a 6-byte physical address and at least one unicast address.
// winsock2.h must come before the IP helper headers.
#include <winsock2.h>

#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <cstring>
#include <vector>

#include "net_backend.h"

namespace quorvel::native {

bool primaryMacAddress(uint8_t mac[6]) {
    const ULONG flags = GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_ANYCAST;
    ULONG size = 16 * 1024;
    std::vector<uint8_t> buffer(size);
    ULONG result = GetAdaptersAddresses(
        AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    if (result == ERROR_BUFFER_OVERFLOW) {
        buffer.resize(size);
        result = GetAdaptersAddresses(
            AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) return false;
    const auto* list = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data());
    for (const DWORD type :
         {static_cast<DWORD>(IF_TYPE_ETHERNET_CSMACD), static_cast<DWORD>(IF_TYPE_IEEE80211)}) {
        for (const IP_ADAPTER_ADDRESSES* a = list; a; a = a->Next) {
            if (a->IfType == type && a->OperStatus == IfOperStatusUp &&
                a->PhysicalAddressLength == 6 && a->FirstUnicastAddress) {
                std::memcpy(mac, a->PhysicalAddress, 6);
                return true;
            }
        }
    }
    return false;
}

}  // namespace quorvel::native
