// What each platform provides behind rs_desktop_state. Stateless; any thread.
#pragma once

#include <cstdint>

namespace quorvel::native::desktop {

// The RS_DESKTOP_* bit set. Never throws for a check that cannot be made; that check's
// documented default applies instead.
int32_t state();

}  // namespace quorvel::native::desktop
