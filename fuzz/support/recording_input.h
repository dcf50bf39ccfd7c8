// What the native input exports handed to the system, recorded instead of sent: the stand-in
// backend of the fuzz build's native library (the exports and their mode gate are the real ones).
#pragma once

#include <cstdint>
#include <set>

namespace quorvel::fuzz {

struct RecordedInput {
    bool fullControl = false;  // as the library was last told
    int moves = 0;
    int gatedOutsideFullControl = 0;  // buttons, wheel turns, keys or text outside Full Control
    std::set<int> keysDown;
    std::set<int> buttonsDown;
    std::int64_t textUnits = 0;
};

__attribute__((visibility("default"))) RecordedInput& recordedInput();

}  // namespace quorvel::fuzz
