/*
 * Records what the native input exports would hand to the system in one shared RecordedInput:
 * moves are counted, held buttons and keys kept as sets, and text units summed. modeChanged stores
 * the mode, and gated() counts each button, wheel, key or text call made outside Full Control.
 */
#include "input_backend.h"
#include "recording_input.h"

namespace quorvel::fuzz {

RecordedInput& recordedInput() {
    static RecordedInput recorded;
    return recorded;
}

}  // namespace quorvel::fuzz

namespace quorvel::native::input {

using quorvel::fuzz::recordedInput;

namespace {
void gated() {
    if (!recordedInput().fullControl) ++recordedInput().gatedOutsideFullControl;
}
}  // namespace

bool moveTo(int32_t, int32_t) {
    ++recordedInput().moves;
    return true;
}

bool button(Button b, bool down) {
    gated();
    // A set absorbs repeats: two presses of one button followed by a single release leave it not
    // held.
    if (down)
        recordedInput().buttonsDown.insert(int(b));
    else
        recordedInput().buttonsDown.erase(int(b));
    return true;
}

bool wheel(int32_t) {
    gated();
    return true;
}

bool key(int32_t vk, bool down) {
    gated();
    if (down)
        recordedInput().keysDown.insert(vk);
    else
        recordedInput().keysDown.erase(vk);
    return true;
}

bool text(const uint16_t*, int32_t count) {
    gated();
    recordedInput().textUnits += count;
    return true;
}

void modeChanged(bool fullControl) {
    recordedInput().fullControl = fullControl;
}

}  // namespace quorvel::native::input
