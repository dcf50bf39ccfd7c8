// The consumer side of a screen-cast PipeWire stream: a PipeWire thread of its own receives the
// frames (BGRx or similar in shared memory, cropped where the compositor says so) and the
// cursor metadata, and keeps the newest of each for the capture and cursor readers.
//
// Threading: connect/disconnect from one thread; waitFrame from the capture thread; the cursor
// readers from any thread. The shared state is behind one mutex.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "cursor_backend.h"
#include "frame_buffer.h"

namespace quorvel::native::portal {

class PipeWireStream {
public:
    PipeWireStream();
    ~PipeWireStream();
    PipeWireStream(const PipeWireStream&) = delete;
    PipeWireStream& operator=(const PipeWireStream&) = delete;

    // Takes `fd` (the portal's PipeWire connection) and starts receiving `node`.
    bool connect(int fd, uint32_t node);
    void disconnect() noexcept;

    enum class Wait { frame, timeout, lost };
    // Waits until a frame newer than `seen` has arrived, then copies it into `out` (alpha 255)
    // and updates `seen`. lost when the stream ended (the session was closed, or the screen
    // went away).
    Wait waitFrame(uint64_t& seen, uint32_t timeoutMs, FrameBuffer& out);
    bool lost() const;
    // Waits up to `timeoutMs` for the stream's first frame; true once there is one.
    bool waitFirstFrame(uint32_t timeoutMs);

    // The pointer as the stream's metadata tells it, in the stream's coordinates. false when
    // the stream carries no cursor metadata yet.
    bool cursorState(CursorState& state) const;
    bool cursorShape(uint8_t* rgba, int32_t capacity, CursorShape& shape) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::native::portal
