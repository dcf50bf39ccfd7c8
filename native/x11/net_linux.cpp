// The main adapter on Linux: the interface of the default IPv4 route, if it is a working
// Ethernet-type adapter; otherwise the first working wired adapter, then the first wireless
// one. "Working" means up with carrier, a 6-byte hardware address and an IPv4 address.
// Everything is read through the calling thread's network namespace (netlink via
// getifaddrs, /proc/self/net/route, ioctl), never through /sys.
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "net_backend.h"

namespace quorvel::native {
namespace {

struct Adapter {
    std::string name;
    unsigned flags = 0;
    bool ethernet = false;  // ARPHRD_ETHER with a 6-byte address
    uint8_t mac[6] = {};
    bool hasIpv4 = false;
};

struct FreeIfaddrs {
    void operator()(ifaddrs* p) const noexcept { freeifaddrs(p); }
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

bool isUsable(const Adapter& a) {
    const bool zero =
        std::all_of(std::begin(a.mac), std::end(a.mac), [](uint8_t b) { return b == 0; });
    return a.ethernet && !zero && a.hasIpv4 && (a.flags & IFF_UP) && (a.flags & IFF_RUNNING) &&
           !(a.flags & IFF_LOOPBACK);
}

bool isWireless(const std::string& name) {
    Fd s{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    if (s.fd < 0) return false;
    // SIOCGIWNAME from <linux/wireless.h>, whose headers clash with <net/if.h>; it answers
    // only for wireless interfaces and writes no more than an ifreq holds.
    constexpr unsigned long kSiocGiwName = 0x8B01;
    ifreq request{};
    std::strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
    return ioctl(s.fd, kSiocGiwName, &request) == 0;
}

std::vector<Adapter> listAdapters() {
    std::vector<Adapter> adapters;
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return adapters;
    std::unique_ptr<ifaddrs, FreeIfaddrs> list(raw);
    auto find = [&](const char* name) -> Adapter& {
        for (Adapter& a : adapters) {
            if (a.name == name) return a;
        }
        adapters.push_back(Adapter{name});
        return adapters.back();
    };
    for (ifaddrs* it = list.get(); it; it = it->ifa_next) {
        if (!it->ifa_name) continue;
        Adapter& a = find(it->ifa_name);
        a.flags = it->ifa_flags;
        if (!it->ifa_addr) continue;
        if (it->ifa_addr->sa_family == AF_PACKET) {
            const auto* ll = reinterpret_cast<const sockaddr_ll*>(it->ifa_addr);
            if (ll->sll_hatype == ARPHRD_ETHER && ll->sll_halen == 6) {
                a.ethernet = true;
                std::memcpy(a.mac, ll->sll_addr, 6);
            }
        } else if (it->ifa_addr->sa_family == AF_INET) {
            a.hasIpv4 = true;
        }
    }
    return adapters;
}

// The interface of the IPv4 default route with the lowest metric, or "".
std::string defaultRouteInterface() {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen("/proc/self/net/route", "re"), &std::fclose);
    if (!f) return {};
    char line[512];
    if (!std::fgets(line, sizeof line, f.get())) return {};  // header
    std::string best;
    unsigned long bestMetric = ~0ul;
    while (std::fgets(line, sizeof line, f.get())) {
        char iface[IFNAMSIZ + 1] = {};
        unsigned long dest = 0, gateway = 0, mask = 0, metric = 0;
        unsigned flags = 0;
        int refcnt = 0, use = 0;
        if (std::sscanf(line, "%16s %lx %lx %x %d %d %lu %lx", iface, &dest, &gateway, &flags,
                        &refcnt, &use, &metric, &mask) != 8) {
            continue;
        }
        constexpr unsigned kRouteUp = 0x1;  // RTF_UP
        if (dest == 0 && mask == 0 && (flags & kRouteUp) && metric < bestMetric) {
            best = iface;
            bestMetric = metric;
        }
    }
    return best;
}

}  // namespace

bool primaryMacAddress(uint8_t mac[6]) {
    const std::vector<Adapter> adapters = listAdapters();
    const Adapter* chosen = nullptr;
    const std::string route = defaultRouteInterface();
    for (const Adapter& a : adapters) {
        if (!route.empty() && a.name == route && isUsable(a)) chosen = &a;
    }
    for (int wireless = 0; wireless < 2 && !chosen; ++wireless) {
        for (const Adapter& a : adapters) {
            if (isUsable(a) && isWireless(a.name) == (wireless == 1)) {
                chosen = &a;
                break;
            }
        }
    }
    if (!chosen) return false;
    std::memcpy(mac, chosen->mac, 6);
    return true;
}

}  // namespace quorvel::native
