// One client connection to the Wayland compositor ($WAYLAND_DISPLAY) with the globals the
// backends use: the outputs with their place in the compositor's layout, shared memory, the seat,
// the compositor (for surfaces of our own) and the wlroots screen-copy, virtual pointer, virtual
// keyboard, layer-shell and data-control managers where offered.
//
// Each family opens its own connection on its own thread (capture on the capture worker, input
// on the UI thread), as the X11 backends do; a connection is used by one thread only.
#pragma once

#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "capture_source.h"

struct zwlr_screencopy_manager_v1;
struct zwlr_virtual_pointer_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_layer_shell_v1;
struct zwlr_data_control_manager_v1;

namespace quorvel::native::wayland {

struct Output {
    wl_output* proxy = nullptr;
    uint32_t name = 0;  // the registry's name of the global
    MonitorRect rect;   // position from the geometry event, size of the current mode
    bool hasMode = false;
    int32_t scale = 1;  // the output's integer scale: buffer pixels per surface unit
};

class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects and waits until every global and every output's geometry is known. false when
    // there is no compositor or it broke.
    bool open();
    void close() noexcept;
    bool isOpen() const { return display_ != nullptr; }
    bool broken() const;

    // Outputs with a known mode, in the order the compositor announced them.
    std::vector<MonitorRect> monitors() const;
    // The output whose rectangle is `rect`, or null.
    wl_output* outputAt(const MonitorRect& rect) const;
    // Set when an output appeared or went away after open().
    bool outputsChanged() const { return outputsChanged_; }
    bool outputPresent(wl_output* proxy) const;
    // The outputs with a known mode.
    std::vector<const Output*> outputs() const;

    wl_display* display() const { return display_; }
    wl_shm* shm() const { return shm_; }
    wl_seat* seat() const { return seat_; }
    // WL_SEAT_CAPABILITY_* bits the seat has now.
    uint32_t seatCapabilities() const { return seatCapabilities_; }
    wl_compositor* compositor() const { return compositor_; }
    zwlr_screencopy_manager_v1* screencopy() const { return screencopy_; }
    uint32_t screencopyVersion() const { return screencopyVersion_; }
    zwlr_virtual_pointer_manager_v1* pointerManager() const { return pointerManager_; }
    zwp_virtual_keyboard_manager_v1* keyboardManager() const { return keyboardManager_; }
    zwlr_layer_shell_v1* layerShell() const { return layerShell_; }
    zwlr_data_control_manager_v1* dataControl() const { return dataControl_; }

    // Sends what is queued and handles events until `done` answers true or `deadline` passes.
    // true when done; false on a time-out or a broken connection (see broken()).
    bool dispatchUntil(const std::function<bool()>& done,
                       std::chrono::steady_clock::time_point deadline);
    // Sends what is queued without waiting for anything.
    bool flush();
    // Handles the events that have already arrived, without waiting.
    bool pump();
    // A round trip: every request sent so far has been handled by the compositor.
    bool roundtrip();

    // The registry listener's entry points.
    static void onGlobalThunk(void* data, wl_registry* registry, uint32_t name, const char* iface,
                              uint32_t version);
    static void onGlobalRemoveThunk(void* data, wl_registry* registry, uint32_t name);

private:
    void addOutput(uint32_t name, uint32_t version);

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_shm* shm_ = nullptr;
    wl_seat* seat_ = nullptr;
    uint32_t seatCapabilities_ = 0;
    wl_compositor* compositor_ = nullptr;
    zwlr_screencopy_manager_v1* screencopy_ = nullptr;
    uint32_t screencopyVersion_ = 0;
    zwlr_virtual_pointer_manager_v1* pointerManager_ = nullptr;
    zwp_virtual_keyboard_manager_v1* keyboardManager_ = nullptr;
    zwlr_layer_shell_v1* layerShell_ = nullptr;
    zwlr_data_control_manager_v1* dataControl_ = nullptr;
    std::vector<std::unique_ptr<Output>> outputs_;
    bool opened_ = false;
    bool outputsChanged_ = false;
};

// An anonymous shared-memory file of `bytes` bytes mapped into this process; the descriptor is
// what the compositor receives.
class SharedMemory {
public:
    SharedMemory() = default;
    ~SharedMemory() { reset(); }
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    bool create(size_t bytes, const char* name);
    void reset() noexcept;
    int fd() const { return fd_; }
    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }

private:
    int fd_ = -1;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// Milliseconds on the monotonic clock, the time base of the input requests.
uint32_t nowMs();

}  // namespace quorvel::native::wayland
