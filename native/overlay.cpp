// rs_overlay_*: C shims over the overlay's shared state and its platform window.
#include "rs_overlay.h"

#include "abi_guard.h"
#include "overlay_backend.h"
#include "overlay_state.h"

using quorvel::native::OverlayRect;
using quorvel::native::OverlayState;

RS_API int32_t rs_overlay_set_origin(int32_t x, int32_t y) {
    return quorvel::native::guardBool([&] {
        OverlayRect rect;
        // When the monitors cannot be read, the previous rectangle stays in place.
        if (!quorvel::native::overlayMonitorAt(x, y, rect)) return false;
        OverlayState::instance().setRect(rect);
        return true;
    });
}

RS_API void rs_overlay_annotation(int32_t type, int64_t key, int32_t shape, float x, float y) {
    quorvel::native::guardBool([&] {
        // A refused annotation (an unknown type, or a non-finite point outside a clear) starts no
        // overlay thread. The caller cannot tell, since this export returns void.
        if (!OverlayState::instance().annotation(type, key, shape, x, y,
                                                 quorvel::native::overlayTickCount()))
            return false;
        quorvel::native::requestOverlayRepaint(true);
        return true;
    });
}

RS_API void rs_overlay_cursor(float x, float y) {
    quorvel::native::guardBool([&] {
        OverlayState::instance().cursor(x, y, quorvel::native::overlayTickCount());
        // The overlay is started even when cursor() ignored a non-finite point, because cursor()
        // reports no failure.
        quorvel::native::requestOverlayRepaint(true);
        return true;
    });
}

RS_API void rs_overlay_clear(void) {
    quorvel::native::guardBool([&] {
        OverlayState::instance().clear();
        // Only an existing window needs telling; clearing never creates one.
        quorvel::native::requestOverlayRepaint(false);
        return true;
    });
}
