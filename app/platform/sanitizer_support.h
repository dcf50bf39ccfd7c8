// What a build with AddressSanitizer's leak check needs at the few places where a library we do
// not build makes the check see leaks that are none of ours; nothing in other builds.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <link.h>
#include <sanitizer/lsan_interface.h>

#include <cstring>
#endif

namespace quorvel::sanitizer {

// The graphics driver a GL context loaded is unloaded when the last context goes; the blocks it
// still points to from its own data then look leaked (reported from an unknown module). Called
// at the end of main, it keeps them reachable to the end, as they are in any other build.
inline void keepGraphicsDriversLoaded() {
#if defined(__SANITIZE_ADDRESS__)
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* path = info->dlpi_name;
            if (path && std::strstr(path, "/dri/"))
                dlopen(path, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
#endif
}

// Allocations made while one of these lives are not reported as leaks. Only for a call into a
// library we do not build that is known to leak, never around our own work.
class LibraryLeaksIgnored {
public:
    LibraryLeaksIgnored() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
    }
    ~LibraryLeaksIgnored() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
    LibraryLeaksIgnored(const LibraryLeaksIgnored&) = delete;
    LibraryLeaksIgnored& operator=(const LibraryLeaksIgnored&) = delete;
};

}  // namespace quorvel::sanitizer
