#pragma once

// Stage times of picture frames, for measuring where a frame's time goes across the two apps.
// When QUORVEL_FRAME_TRACE names a file, every stage a frame passes appends a line
// "<stage> <monotonic microseconds>" to it; the clock is the system's monotonic one, shared by
// every process on the machine, so the host's and the controller's lines can be set side by
// side. Without the variable a mark costs one branch.
//
// Threads: any; lines are written whole under a lock.

namespace quorvel::frame_trace {

enum class Stage {
    captureStart,  // host: a capture of the screen begins
    captured,      // host: the capture produced a payload (captured and encoded)
    sent,          // host: the payload was handed to the data channel
    received,      // controller: the whole payload arrived
    decodeStart,   // controller: its batch starts decoding
    composited,    // controller: decoded and painted into the picture
    uploaded,      // controller: the changed tiles were handed to the renderer
    swapped,       // controller: the window's frame with them was presented
};

bool enabled();
void mark(Stage stage);

}  // namespace quorvel::frame_trace
