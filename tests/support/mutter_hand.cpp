#include <gio/gio.h>
#include <linux/input-event-codes.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "frame_buffer.h"
#include "portal/pipewire_stream.h"
#include "support/mutter_hand.h"
#include "support/wait_until.h"

namespace quorvel::test {

struct MutterHand::Impl {
    GDBusConnection* bus = nullptr;
    std::string remote;
    std::string stream;
    uint32_t node = 0;
    native::portal::PipeWireStream frames;
    native::FrameBuffer last;
    uint64_t seen = 0;

    ~Impl() {
        frames.disconnect();
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
    }

    GVariant* call(const char* name, const char* path, const char* iface, const char* method,
                   GVariant* params, const char* type, std::string& error) {
        GError* e = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus, name, path, iface, method, params,
                                                      type ? G_VARIANT_TYPE(type) : nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &e);
        if (!reply) {
            error = std::string(method) + ": " + e->message;
            g_error_free(e);
        }
        return reply;
    }
};

MutterHand::MutterHand() : impl_(std::make_unique<Impl>()) {
    constexpr const char* rd = "org.gnome.Mutter.RemoteDesktop";
    constexpr const char* sc = "org.gnome.Mutter.ScreenCast";
    Impl& d = *impl_;
    GError* e = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (address) {
        d.bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &e);
        g_free(address);
    }
    if (!d.bus) {
        error_ = e ? e->message : "no bus";
        if (e) g_error_free(e);
        return;
    }
    GVariant* r =
        d.call(rd, "/org/gnome/Mutter/RemoteDesktop", rd, "CreateSession", nullptr, "(o)", error_);
    if (!r) return;
    const char* path = nullptr;
    g_variant_get(r, "(&o)", &path);
    d.remote = path;
    g_variant_unref(r);
    r = d.call(rd, d.remote.c_str(), "org.freedesktop.DBus.Properties", "Get",
               g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"), "(v)",
               error_);
    if (!r) return;
    GVariant* id = nullptr;
    g_variant_get(r, "(v)", &id);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", id);
    g_variant_unref(r);
    r = d.call(sc, "/org/gnome/Mutter/ScreenCast", sc, "CreateSession",
               g_variant_new("(a{sv})", &options), "(o)", error_);
    if (!r) return;
    g_variant_get(r, "(&o)", &path);
    const std::string cast = path;
    g_variant_unref(r);
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    r = d.call(sc, cast.c_str(), "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
               g_variant_new("(sa{sv})", "", &options), "(o)", error_);
    if (!r) return;
    g_variant_get(r, "(&o)", &path);
    d.stream = path;
    g_variant_unref(r);

    // The stream's PipeWire node comes as a signal once the session started.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    const guint subscription = g_dbus_connection_signal_subscribe(
        d.bus, nullptr, "org.gnome.Mutter.ScreenCast.Stream", "PipeWireStreamAdded",
        d.stream.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* params,
           gpointer data) { g_variant_get(params, "(u)", &static_cast<Impl*>(data)->node); },
        &d, nullptr);
    r = d.call(rd, d.remote.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr,
               nullptr, error_);
    if (r) g_variant_unref(r);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (r && d.node == 0 && std::chrono::steady_clock::now() < end) {
        g_main_context_iteration(context, FALSE);
        usleep(10000);
    }
    g_dbus_connection_signal_unsubscribe(d.bus, subscription);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (d.node == 0) {
        if (error_.empty()) error_ = "mutter's screen cast gave no stream";
        return;
    }
    // Mutter's own streams are served by the PipeWire daemon every local client reaches.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string socketPath = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/pipewire-0";
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) ::close(fd);
        error_ = "PipeWire cannot be reached";
        return;
    }
    if (!d.frames.connect(fd, d.node)) {
        error_ = "mutter's stream cannot be received";
        return;
    }
    ready_ = true;
}

MutterHand::~MutterHand() = default;

namespace {
// The newest frame into `last`, or the one before when nothing changed.
void catchUp(MutterHand::Impl& d, std::chrono::milliseconds limit) {
    const auto wait = d.last.width > 0 ? 0u : static_cast<uint32_t>(limit.count());
    while (d.frames.waitFrame(d.seen, wait, d.last) ==
           native::portal::PipeWireStream::Wait::frame) {
    }
}
}  // namespace

bool MutterHand::pixel(int x, int y, uint8_t rgb[3], std::chrono::milliseconds limit) {
    Impl& d = *impl_;
    catchUp(d, limit);
    if (x < 0 || y < 0 || x >= d.last.width || y >= d.last.height) return false;
    const uint8_t* p = d.last.bytes.data() + (static_cast<size_t>(y) * d.last.width + x) * 4;
    rgb[0] = p[2];
    rgb[1] = p[1];
    rgb[2] = p[0];
    return true;
}

bool MutterHand::waitForColour(int x, int y, const uint8_t rgb[3], int tolerance,
                               std::chrono::milliseconds limit) {
    return waitUntil(
        [&] {
            uint8_t got[3];
            if (!pixel(x, y, got, std::chrono::milliseconds(200))) return false;
            for (int i = 0; i < 3; ++i)
                if (std::abs(int(got[i]) - int(rgb[i])) > tolerance) return false;
            return true;
        },
        limit);
}

bool MutterHand::screenshot(const std::string& path, std::chrono::milliseconds limit) {
    Impl& d = *impl_;
    catchUp(d, limit);
    if (d.last.width <= 0 || d.last.height <= 0) return false;
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << d.last.width << " " << d.last.height << "\n255\n";
    std::string row(static_cast<size_t>(d.last.width) * 3, '\0');
    for (int y = 0; y < d.last.height; ++y) {
        const uint8_t* p = d.last.bytes.data() + static_cast<size_t>(y) * d.last.width * 4;
        for (int x = 0; x < d.last.width; ++x, p += 4) {
            row[size_t(x) * 3] = static_cast<char>(p[2]);
            row[size_t(x) * 3 + 1] = static_cast<char>(p[1]);
            row[size_t(x) * 3 + 2] = static_cast<char>(p[0]);
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
    return static_cast<bool>(out);
}

bool MutterHand::move(int x, int y) {
    Impl& d = *impl_;
    std::string error;
    GVariant* r =
        d.call("org.gnome.Mutter.RemoteDesktop", d.remote.c_str(),
               "org.gnome.Mutter.RemoteDesktop.Session", "NotifyPointerMotionAbsolute",
               g_variant_new("(sdd)", d.stream.c_str(), double(x), double(y)), nullptr, error);
    if (!r) return false;
    g_variant_unref(r);
    return true;
}

bool MutterHand::click(int x, int y) {
    Impl& d = *impl_;
    constexpr const char* rd = "org.gnome.Mutter.RemoteDesktop";
    constexpr const char* iface = "org.gnome.Mutter.RemoteDesktop.Session";
    std::string error;
    if (!move(x, y)) return false;
    GVariant* r = nullptr;
    for (const gboolean down : {gboolean{TRUE}, gboolean{FALSE}}) {
        r = d.call(rd, d.remote.c_str(), iface, "NotifyPointerButton",
                   g_variant_new("(ib)", BTN_LEFT, down), nullptr, error);
        if (!r) return false;
        g_variant_unref(r);
    }
    return true;
}

bool answerPortalDialog(MutterHand& hand, int width, int height, bool allow,
                        std::chrono::milliseconds limit) {
    // The dialog is centred; its controls sit at fixed offsets from the screen's centre.
    const int cx = width / 2, cy = height / 2;
    const int shareX = cx + 212, shareY = cy - 128;
    const int cancelX = cx - 210, cancelY = cy - 128;
    const int switchX = cx + 189, switchY = cy + 72;
    const int switchOnX = cx + 175;
    constexpr uint8_t kBody[3] = {0xfa, 0xfa, 0xfa};
    constexpr uint8_t kBlue[3] = {0x35, 0x84, 0xe4};
    // Up: its body and its blue Share button are drawn (both at once: what lies beneath may
    // have the body's colour).
    if (!waitUntil(
            [&] {
                return hand.waitForColour(cx, cy + 120, kBody, 6, std::chrono::milliseconds(0)) &&
                       hand.waitForColour(shareX, shareY - 12, kBlue, 40,
                                          std::chrono::milliseconds(0));
            },
            limit)) {
        return false;
    }
    if (!allow) return hand.click(cancelX, cancelY);
    // A click while the window still settles may be lost: click until the switch is on.
    const bool on = waitUntil(
        [&] {
            if (hand.waitForColour(switchOnX, switchY, kBlue, 40, std::chrono::milliseconds(0)))
                return true;
            hand.click(switchX, switchY);
            return hand.waitForColour(switchOnX, switchY, kBlue, 40, std::chrono::seconds(2));
        },
        std::chrono::seconds(15));
    return on && hand.click(shareX, shareY);
}

}  // namespace quorvel::test
