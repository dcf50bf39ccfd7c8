// Windows: the native library's low-level hook takes the whole keyboard.
#include "platform/window_key_capture.h"

namespace quorvel {

std::unique_ptr<LocalKeyCapture> createWindowKeyCapture() {
    return nullptr;
}

}  // namespace quorvel
