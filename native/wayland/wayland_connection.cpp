/*
 * Connects to the Wayland display, binds the globals the backends use, and keeps a list of outputs
 * up to date as they appear and disappear. open() registers the registry listener with this
 * Connection as user data. The registry callbacks bind each non-output interface to the first
 * global announced for it, and create one Output per wl_output, whose own listener fills in the
 * position, current mode and scale. monitors(), outputs() and outputAt() read that list and skip
 * outputs that have no current mode yet. flush, pump, roundtrip and dispatchUntil drive the event
 * queue, and each successful wl_display_prepare_read is matched by exactly one read_events or
 * cancel_read. SharedMemory wraps a memfd that is mapped read-write.
 */
#include "wayland/wayland_connection.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "linux/capture_backends.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-data-control-unstable-v1-client.h"
#include "wlr-layer-shell-unstable-v1-client.h"
#include "wlr-screencopy-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace quorvel::native::wayland {

namespace {

constexpr uint32_t kScreencopyVersion = 3;  // buffer_done tells when a copy may be requested
constexpr auto kOpenLimit = std::chrono::seconds(5);

// Only the position is kept; physical size, subpixel order, make, model and transform are ignored.
// `data` is the Output that addOutput registered.
void onGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                const char*, const char*, int32_t) {
    auto* out = static_cast<Output*>(data);
    out->rect.left = x;
    out->rect.top = y;
}

void onMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    // Modes not flagged current are skipped, so the rectangle always carries the size of the
    // active mode. A zero or negative size leaves hasMode false, which keeps the output out of
    // monitors(), outputs() and outputAt().
    if ((flags & WL_OUTPUT_MODE_CURRENT) == 0) return;
    auto* out = static_cast<Output*>(data);
    out->rect.width = width;
    out->rect.height = height;
    out->hasMode = width > 0 && height > 0;
}

// Fields are applied as each event arrives rather than collected until done, so there is nothing
// left to do here.
void onDone(void*, wl_output*) {}
void onScale(void* data, wl_output*, int32_t factor) {
    // Clamped so the scale is never below 1; for example, a factor of 0 is stored as 1.
    static_cast<Output*>(data)->scale = std::max(factor, 1);
}

// Outputs are bound at version 3 or lower, so the name and description events of version 4 are
// never sent, and these four entries cover every event.
const wl_output_listener kOutputListener = {onGeometry, onMode, onDone, onScale};

// Stores the capabilities directly into the uint32_t passed as data, which is seatCapabilities_.
// The seat is bound at version 1, so the name event is never sent.
const wl_seat_listener kSeatListener = {[](void* data, wl_seat*, uint32_t capabilities) {
                                            *static_cast<uint32_t*>(data) = capabilities;
                                        },
                                        [](void*, wl_seat*, const char*) {}};

// The listener needs plain function pointers, so these lambdas forward to the static members, with
// the Connection arriving as `data`.
const wl_registry_listener kRegistryListener = {
    [](void* data, wl_registry* registry, uint32_t name, const char* iface, uint32_t version) {
        Connection::onGlobalThunk(data, registry, name, iface, version);
    },
    [](void* data, wl_registry* registry, uint32_t name) {
        Connection::onGlobalRemoveThunk(data, registry, name);
    }};

}  // namespace

Connection::~Connection() {
    close();
}

bool Connection::open() {
    // Calling close() first lets open() be called again; all earlier proxies and outputs are
    // dropped before reconnecting.
    close();
    display_ = wl_display_connect(nullptr);
    if (!display_) return false;
    registry_ = wl_display_get_registry(display_);
    // `this` is the user data, so the registry callbacks write into this object for as long as it
    // stays connected.
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    // The first round trip announces the globals, the second the outputs' geometry and modes.
    if (!roundtrip() || !roundtrip()) {
        close();
        return false;
    }
    // opened_ is set only after both round trips, so outputs announced during open() do not set
    // outputsChanged_.
    opened_ = true;
    return true;
}

void Connection::close() noexcept {
    // Returns at once when not connected, so a second call, or the destructor after a failed
    // open(), does nothing more.
    if (!display_) return;
    for (auto& out : outputs_) {
        // The release request exists from version 3 on. Older proxies can only be destroyed on the
        // client side.
        if (wl_output_get_version(out->proxy) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
            wl_output_release(out->proxy);
        } else {
            wl_output_destroy(out->proxy);
        }
    }
    outputs_.clear();
    if (screencopy_) zwlr_screencopy_manager_v1_destroy(screencopy_);
    if (pointerManager_) zwlr_virtual_pointer_manager_v1_destroy(pointerManager_);
    if (keyboardManager_) zwp_virtual_keyboard_manager_v1_destroy(keyboardManager_);
    if (layerShell_) zwlr_layer_shell_v1_destroy(layerShell_);
    if (dataControl_) zwlr_data_control_manager_v1_destroy(dataControl_);
    if (compositor_) wl_compositor_destroy(compositor_);
    if (seat_) wl_seat_destroy(seat_);
    if (shm_) wl_shm_destroy(shm_);
    if (registry_) wl_registry_destroy(registry_);
    // Every proxy is destroyed before the display is disconnected, because they all belong to that
    // connection.
    wl_display_disconnect(display_);
    display_ = nullptr;
    registry_ = nullptr;
    shm_ = nullptr;
    seat_ = nullptr;
    // Every field is reset so that a later open() starts from the same state as a new object.
    seatCapabilities_ = 0;
    screencopy_ = nullptr;
    screencopyVersion_ = 0;
    pointerManager_ = nullptr;
    keyboardManager_ = nullptr;
    layerShell_ = nullptr;
    dataControl_ = nullptr;
    compositor_ = nullptr;
    opened_ = false;
    outputsChanged_ = false;
}

bool Connection::broken() const {
    // Once the display records a fatal error it keeps it, so every later flush, pump, roundtrip
    // and dispatchUntil returns false until close() and open().
    return !display_ || wl_display_get_error(display_) != 0;
}

void Connection::onGlobalThunk(void* data, wl_registry* registry, uint32_t name, const char* iface,
                               uint32_t version) {
    // Outputs are added every time. Every other interface is bound only if its member is still
    // null, so a duplicate global is ignored.
    auto* self = static_cast<Connection*>(data);
    if (std::strcmp(iface, wl_output_interface.name) == 0) {
        self->addOutput(name, version);
        if (self->opened_) self->outputsChanged_ = true;
    } else if (std::strcmp(iface, wl_shm_interface.name) == 0 && !self->shm_) {
        // Bound at version 1.
        self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(iface, wl_seat_interface.name) == 0 && !self->seat_) {
        // The first seat: a compositor with several offers the default one first.
        self->seat_ =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        wl_seat_add_listener(self->seat_, &kSeatListener, &self->seatCapabilities_);
    } else if (std::strcmp(iface, wl_compositor_interface.name) == 0 && !self->compositor_) {
        // Version 4 damages in buffer pixels.
        self->compositor_ = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
    } else if (std::strcmp(iface, zwlr_layer_shell_v1_interface.name) == 0 && !self->layerShell_) {
        self->layerShell_ = static_cast<zwlr_layer_shell_v1*>(
            wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
    } else if (std::strcmp(iface, zwlr_data_control_manager_v1_interface.name) == 0 &&
               !self->dataControl_) {
        self->dataControl_ = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
    } else if (std::strcmp(iface, zwlr_screencopy_manager_v1_interface.name) == 0 &&
               !self->screencopy_) {
        // For example, an offer of version 2 binds version 2, which has no buffer_done event; an
        // offer of 5 binds version 3. Callers read the result through screencopyVersion().
        self->screencopyVersion_ = std::min(version, kScreencopyVersion);
        self->screencopy_ = static_cast<zwlr_screencopy_manager_v1*>(wl_registry_bind(
            registry, name, &zwlr_screencopy_manager_v1_interface, self->screencopyVersion_));
    } else if (std::strcmp(iface, zwlr_virtual_pointer_manager_v1_interface.name) == 0 &&
               !self->pointerManager_) {
        self->pointerManager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    } else if (std::strcmp(iface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
               !self->keyboardManager_) {
        self->keyboardManager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}

void Connection::onGlobalRemoveThunk(void* data, wl_registry*, uint32_t name) {
    // Only outputs are tracked here, so removing any other global changes nothing. Unlike an
    // addition, a removal sets outputsChanged_ whether or not open() has finished.
    auto* self = static_cast<Connection*>(data);
    auto it = std::find_if(self->outputs_.begin(), self->outputs_.end(),
                           [name](const auto& out) { return out->name == name; });
    if (it == self->outputs_.end()) return;
    wl_output_destroy((*it)->proxy);
    self->outputs_.erase(it);
    self->outputsChanged_ = true;
}

void Connection::addOutput(uint32_t name, uint32_t version) {
    // Each Output lives on the heap behind a unique_ptr. Its address is the listener data, and it
    // stays valid when outputs_ grows.
    auto out = std::make_unique<Output>();
    out->name = name;
    out->proxy = static_cast<wl_output*>(
        wl_registry_bind(registry_, name, &wl_output_interface, std::min(version, 3u)));
    wl_output_add_listener(out->proxy, &kOutputListener, out.get());
    outputs_.push_back(std::move(out));
}

std::vector<MonitorRect> Connection::monitors() const {
    std::vector<MonitorRect> result;
    for (const auto& out : outputs_) {
        // Results keep the order of announcement, leaving out outputs without a mode.
        if (out->hasMode) result.push_back(out->rect);
    }
    return result;
}

wl_output* Connection::outputAt(const MonitorRect& rect) const {
    for (const auto& out : outputs_) {
        // All four fields must be equal, so a rectangle taken before the output moved or changed
        // mode no longer matches and the result is null.
        if (out->hasMode && out->rect == rect) return out->proxy;
    }
    return nullptr;
}

std::vector<const Output*> Connection::outputs() const {
    // The pointers point into outputs_. They stay valid until that output is removed or close()
    // runs.
    std::vector<const Output*> result;
    for (const auto& out : outputs_) {
        if (out->hasMode) result.push_back(out.get());
    }
    return result;
}

bool Connection::outputPresent(wl_output* proxy) const {
    // Unlike outputs(), this also counts outputs that have no mode yet.
    return std::any_of(outputs_.begin(), outputs_.end(),
                       [proxy](const auto& out) { return out->proxy == proxy; });
}

bool Connection::flush() {
    if (broken()) return false;
    // wl_display_flush fails with EAGAIN when the socket buffer is full. The loop waits up to 1 s
    // for the socket to become writable and then tries again; a poll time-out or error gives
    // false.
    while (wl_display_flush(display_) < 0) {
        if (errno != EAGAIN) return false;
        pollfd pfd{wl_display_get_fd(display_), POLLOUT, 0};
        if (poll(&pfd, 1, 1000) <= 0) return false;
    }
    return true;
}

bool Connection::pump() {
    if (broken()) return false;
    // prepare_read fails while events are already queued, so those are dispatched first.
    while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) return false;
    }
    pollfd pfd{wl_display_get_fd(display_), POLLIN, 0};
    // The poll timeout is 0, so this only reads data that is already on the socket.
    if (poll(&pfd, 1, 0) > 0) {
        if (wl_display_read_events(display_) < 0) return false;
    } else {
        wl_display_cancel_read(display_);
    }
    // The final flush sends any requests that the dispatched callbacks queued.
    return wl_display_dispatch_pending(display_) >= 0 && flush();
}

bool Connection::roundtrip() {
    // This blocks with no time limit until the compositor answers.
    return !broken() && wl_display_roundtrip(display_) >= 0;
}

bool Connection::dispatchUntil(const std::function<bool()>& done,
                               std::chrono::steady_clock::time_point deadline) {
    using Clock = std::chrono::steady_clock;
    if (broken()) return false;
    // Events already queued are dispatched first, so a condition they satisfy returns true without
    // touching the socket.
    if (wl_display_dispatch_pending(display_) < 0) return false;
    while (!done()) {
        while (wl_display_prepare_read(display_) != 0) {
            if (wl_display_dispatch_pending(display_) < 0) return false;
        }
        // done() can become true while the prepare loop dispatches; the read was already prepared,
        // so it must be cancelled.
        if (done()) {
            wl_display_cancel_read(display_);
            return true;
        }
        if (!flush()) {
            wl_display_cancel_read(display_);
            return false;
        }
        // Even a call whose time is up reads what has already arrived, so a caller that never
        // waits still gets its events.
        const auto now = Clock::now();
        // For example, a deadline 2.3 ms away rounds up to 3 ms, so poll does not wake up early
        // and spin; a deadline that has passed gives 0.
        const auto waitMs =
            now >= deadline ? 0
                            : std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
        pollfd pfd{wl_display_get_fd(display_), POLLIN, 0};
        // The wait is capped at 60 000 ms. A distant deadline is therefore waited in slices of at
        // most a minute, with done() rechecked after each slice.
        const int ready = poll(&pfd, 1, static_cast<int>(std::min<int64_t>(waitMs, 60'000)));
        if (ready > 0) {
            if (wl_display_read_events(display_) < 0) return false;
        } else {
            wl_display_cancel_read(display_);
            // EINTR counts as an empty wait, and the loop goes round again.
            if (ready < 0 && errno != EINTR) return false;
        }
        if (wl_display_dispatch_pending(display_) < 0) return false;
        // The deadline is checked only after dispatching, so events that arrived during the last
        // poll still count.
        if (!done() && Clock::now() >= deadline) return false;
    }
    return true;
}

bool SharedMemory::create(size_t bytes, const char* name) {
    reset();
    // CLOEXEC keeps the descriptor out of child processes, and ALLOW_SEALING permits seals to be
    // added later.
    fd_ = memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ < 0) return false;
    // The file is sized before it is mapped. A size of 0 passes here, but mmap then fails and
    // create returns false.
    if (ftruncate(fd_, static_cast<off_t>(bytes)) != 0) {
        reset();
        return false;
    }
    void* addr = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (addr == MAP_FAILED) {
        reset();
        return false;
    }
    data_ = static_cast<uint8_t*>(addr);
    size_ = bytes;
    return true;
}

void SharedMemory::reset() noexcept {
    // Every field returns to its empty value, so calling reset twice is harmless.
    if (data_) munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    data_ = nullptr;
    size_ = 0;
}

uint32_t nowMs() {
    // The count is truncated to 32 bits, so it wraps every 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

bool enumerateMonitors(std::vector<MonitorRect>& out) {
    // The temporary connection closes when it leaves scope. On failure `out` is left untouched.
    Connection connection;
    if (!connection.open()) return false;
    out = connection.monitors();
    return true;
}

}  // namespace quorvel::native::wayland
