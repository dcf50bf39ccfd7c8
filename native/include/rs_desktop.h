// Desktop state: why the shared screen may not be seen or controlled right now.
// Stateless; callable from any thread. Never fails: a check that cannot be made counts as
// described per bit.
#pragma once

#include "rs_common.h"

enum {
    // The input desktop is a protected one (locked screen, sign-in, elevation prompt), or the
    // desktop cannot be reached at all.
    RS_DESKTOP_PROTECTED = 1,
    // The foreground window belongs to an elevated process while this one is not.
    RS_DESKTOP_ELEVATED_FOREGROUND = 2,
};

RS_API int32_t rs_desktop_state(void);
