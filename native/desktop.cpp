// rs_desktop_state export.
#include "rs_desktop.h"

#include "abi_guard.h"
#include "desktop_backend.h"

RS_API int32_t rs_desktop_state(void) {
    // An unexpected failure means the desktop could not be examined: report it as protected,
    // the same answer as a desktop that cannot be opened.
    return quorvel::native::guardStatus(RS_DESKTOP_PROTECTED,
                                        [] { return quorvel::native::desktop::state(); });
}
