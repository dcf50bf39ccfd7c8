// Shared declarations of the quorvel_native C ABI.
#pragma once

#include <stdint.h>

#if defined(_WIN32)
#  if defined(QUORVEL_NATIVE_BUILD)
#    define RS_EXPORT __declspec(dllexport)
#  else
#    define RS_EXPORT __declspec(dllimport)
#  endif
#else
#  define RS_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#  define RS_EXTERN_C extern "C"
#else
#  define RS_EXTERN_C
#endif

#define RS_API RS_EXTERN_C RS_EXPORT

// Status codes of the frame exports (capture). All other exports return 1 for success, 0 for failure.
enum {
    RS_OK = 0,
    RS_NOTHING_NEW = 1,
    RS_NOT_INITIALISED = 2,
    RS_ACCESS_LOST = 3,
    RS_BUFFER_TOO_SMALL = 4,
    RS_FAILED = 5,
};
