// The portal's requests answer twice: the method returns a Request object path at once, and the
// result comes later as that object's Response signal (after the user answered a dialog, for
// some). The signal is subscribed before the call, on the path the portal will use, so an early
// answer is not lost; it is delivered into a main context private to the waiting call.
#include "portal/portal_session.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace quorvel::native::portal {

namespace {

// Each synchronous D-Bus call made here gets this much time on its own. The user's answer in a
// dialog is bounded separately, by the deadline passed to start().
constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr int kCallTimeoutMs = 5000;
// An input event waits this long at most for the portal to take it.
constexpr int kInputCallTimeoutMs = 1000;

// Portal values.
constexpr uint32_t kDeviceKeyboard = 1;
// These are bit flags: start() tests them with & against what the portal reports, and combines
// them with |. For example, kDeviceKeyboard | kDevicePointer asks for 3.
constexpr uint32_t kDevicePointer = 2;
constexpr uint32_t kSourceMonitor = 1;
constexpr uint32_t kCursorEmbedded = 2;
constexpr uint32_t kCursorMetadata = 4;
constexpr uint32_t kPersistUntilRevoked = 2;
constexpr uint32_t kResponseCancelled = 1;

// A deleter for holding a GError in a std::unique_ptr; it calls g_error_free.
struct ErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};

// The process id keeps tokens apart between processes, and the atomic counter keeps them apart
// within one process, even across threads. For example, pid 4211 on its third call gives
// "quorvel4211_3". The result uses only letters, digits and underscores, so it can be one element
// of an object path.
std::string nextToken() {
    static std::atomic<unsigned> counter{0};
    return "quorvel" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// The Request object's path: the caller's unique name without the colon, dots as underscores.
std::string requestPath(GDBusConnection* bus, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// Returns 0 when the call fails or the value is not a uint32. Callers therefore read 0 as "not
// offered": a RemoteDesktop version of 0 means no remote desktop.
uint32_t readUintProperty(GDBusConnection* bus, const char* iface, const char* name) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", iface, name), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &error);
    if (!reply) {
        g_error_free(error);
        return 0;
    }
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    uint32_t value =
        g_variant_is_of_type(boxed, G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(boxed) : 0;
    g_variant_unref(boxed);
    g_variant_unref(reply);
    return value;
}

// Only the first line is read. A file that is missing or cannot be opened gives an empty string,
// and start() then offers no restore token.
std::string readToken(const std::string& file) {
    if (file.empty()) return {};
    std::ifstream in(file);
    std::string token;
    std::getline(in, token);
    return token;
}

// The token is written to a temporary file and renamed over the target, so a reader finds either
// the old token or the complete new one. On a short write or a failed rename, the temporary file
// is removed and the old token stays.
void writeToken(const std::string& file, const std::string& token) {
    if (file.empty() || token.empty()) return;
    // The token lets the next session skip the dialog: readable by this user only.
    const std::string temp = file + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string line = token + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ::close(fd);
    if (!written || ::rename(temp.c_str(), file.c_str()) != 0) ::unlink(temp.c_str());
}

// One portal request: the call and the wait for its Response.
class Request {
public:
    // GDBus runs the signal callback in the thread-default main context that is current when this
    // subscribes. start() pushes its private context before constructing any Request, so a
    // Response is only dispatched while run() iterates that context.
    Request(GDBusConnection* bus, GMainContext* context)
        : bus_(bus), context_(context), token_(nextToken()), path_(requestPath(bus, token_)) {
        subscription_ = g_dbus_connection_signal_subscribe(
            bus_, kPortalName, "org.freedesktop.portal.Request", "Response", path_.c_str(), nullptr,
            G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE, &Request::onResponse, this, nullptr);
    }
    // The options of the call this request answers, starting with the token that names it.
    void beginOptions(GVariantBuilder& options) const {
        // The caller adds its own entries after this one and then passes &options to
        // g_variant_new, which ends the builder.
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(token_.c_str()));
    }
    // Unsubscribing first means onResponse can no longer write into this object once it is gone.
    // Every value handed out by result() is released here, so those pointers die with the Request.
    ~Request() {
        g_dbus_connection_signal_unsubscribe(bus_, subscription_);
        for (GVariant* value : kept_) g_variant_unref(value);
        if (results_) g_variant_unref(results_);
    }
    Request(const Request&) = delete;
    Request& operator=(const Request&) = delete;

    const std::string& token() const { return token_; }

    // Calls `method` with `params` (floating) and waits for the answer until `deadline`.
    StartResult run(const char* iface, const char* method, GVariant* params,
                    std::chrono::steady_clock::time_point deadline, std::string& why) {
        GError* error = nullptr;
        // The reply carries the Request path, which is dropped because path_ was already worked
        // out. Errors showing that the portal or its interface is missing map to unavailable; any
        // other error maps to failed.
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, kPortalName, kPortalPath, iface, method, params, G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
        if (!reply) {
            why = std::string(method) + ": " + error->message;
            const bool missing =
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
                g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
            g_error_free(error);
            return missing ? StartResult::unavailable : StartResult::failed;
        }
        g_variant_unref(reply);
        // The one deadline is shared by all of start()'s requests. For example, with a 90 s wait
        // and CreateSession answering after 2 s, the later steps together have 88 s left.
        while (!answered_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                why = std::string(method) + ": no answer in the desktop's dialog";
                // The dialog may still be open, so the portal is asked to close the request before
                // giving up.
                closeRequest();
                return StartResult::timedOut;
            }
            // The timer wakes the blocking iteration at the deadline if no Response arrives first.
            // Each pass dispatches one of the two, and the loop then checks answered_ again.
            GSource* timer = g_timeout_source_new(static_cast<guint>(left.count()));
            g_source_set_callback(
                timer, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(timer, context_);
            g_main_context_iteration(context_, TRUE);
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        // Response code 0 means success. kResponseCancelled is reported as refused, and any other
        // code as failed.
        if (code_ == 0) return StartResult::started;
        why = std::string(method) + (code_ == kResponseCancelled
                                         ? ": declined in the desktop's dialog"
                                         : ": the desktop ended the request");
        return code_ == kResponseCancelled ? StartResult::refused : StartResult::failed;
    }

    // The answer's result of `key` and `type`, or null (owned by the request).
    GVariant* result(const char* key, const GVariantType* type) {
        // g_variant_lookup_value returns a new reference; kept_ keeps it until the Request is
        // destroyed. Callers must copy whatever they need out of it before then.
        if (!results_) return nullptr;
        GVariant* value = g_variant_lookup_value(results_, key, type);
        if (value) kept_.push_back(value);
        return value;
    }

private:
    static void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                           GVariant* params, gpointer data) {
        auto* self = static_cast<Request*>(data);
        // A second Response for the same path is ignored, so the first answer stands.
        if (self->answered_) return;
        // "@a{sv}" stores a reference to the results dictionary in results_, which the destructor
        // releases.
        g_variant_get(params, "(u@a{sv})", &self->code_, &self->results_);
        self->answered_ = true;
    }

    void closeRequest() {
        // This call is asynchronous with no callback, so run() does not wait for the portal to
        // take it.
        g_dbus_connection_call(bus_, kPortalName, path_.c_str(), "org.freedesktop.portal.Request",
                               "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                               nullptr, nullptr);
    }

    GDBusConnection* bus_;
    GMainContext* context_;
    std::string token_;
    std::string path_;
    guint subscription_ = 0;
    bool answered_ = false;
    // This value is always overwritten by onResponse before run() reads it, because it is only
    // read once answered_ is true.
    uint32_t code_ = 2;
    GVariant* results_ = nullptr;
    std::vector<GVariant*> kept_;
};

}  // namespace

// close() is a no-op on a session that never started.
PortalSession::~PortalSession() {
    close();
}

StartResult PortalSession::start(std::chrono::milliseconds consentWait,
                                 const std::string& tokenFile, std::string& why) {
    // close() runs first, so calling start() again drops any earlier session and its connection.
    close();
    const auto deadline = std::chrono::steady_clock::now() + consentWait;
    GError* error = nullptr;
    // A connection of our own: when it closes, the portal ends the session with it.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (address) {
        // The flags make this a normal authenticated connection to the message bus, as the shared
        // bus connection would be.
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
    }
    if (!bus_) {
        why = std::string("no D-Bus session bus: ") + (error ? error->message : "");
        if (error) g_error_free(error);
        return StartResult::unavailable;
    }
    // Keeps the process running if this connection closes, for example when close() closes it.
    g_dbus_connection_set_exit_on_close(bus_, FALSE);

    const uint32_t remoteVersion = readUintProperty(bus_, kRemoteDesktop, "version");
    const uint32_t devices = readUintProperty(bus_, kRemoteDesktop, "AvailableDeviceTypes");
    const uint32_t cursorModes = readUintProperty(bus_, kScreenCast, "AvailableCursorModes");
    // Pointer access is required; keyboard access is requested but not checked.
    if (remoteVersion == 0 || (devices & kDevicePointer) == 0) {
        why = "the desktop portal offers no remote desktop";
        close();
        return StartResult::unavailable;
    }
    cursorMetadata_ = (cursorModes & kCursorMetadata) != 0;

    // A private context keeps each Response off the application's own main loop. Every break out
    // of the do/while below still reaches the pop and unref after it.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    StartResult result = StartResult::failed;
    std::string restoreToken;
    // do/while(false) lets each step leave with break. Every Request is destroyed at the end of
    // its block, which unsubscribes it before the next one subscribes.
    do {
        {
            Request request(bus_, context);
            GVariantBuilder options;
            request.beginOptions(options);
            // This token names the Session object that the portal creates.
            g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                  g_variant_new_string(nextToken().c_str()));
            result = request.run(kRemoteDesktop, "CreateSession",
                                 g_variant_new("(a{sv})", &options), deadline, why);
            if (result != StartResult::started) break;
            GVariant* handle = request.result("session_handle", G_VARIANT_TYPE_STRING);
            if (!handle) {
                why = "CreateSession: no session handle";
                result = StartResult::failed;
                break;
            }
            // The string is copied here because handle is released when request goes out of scope
            // at the end of this block.
            session_ = g_variant_get_string(handle, nullptr);
        }
        {
            Request request(bus_, context);
            GVariantBuilder options;
            request.beginOptions(options);
            g_variant_builder_add(&options, "{sv}", "types",
                                  g_variant_new_uint32(kDeviceKeyboard | kDevicePointer));
            // Remote desktop sessions keep a restore token only from version 2 of the portal
            // on; older ones ask every time.
            if (remoteVersion >= 2) {
                // The stored token from an earlier session lets the portal skip the dialog.
                // persist_mode asks for a new token in the Start results.
                g_variant_builder_add(&options, "{sv}", "persist_mode",
                                      g_variant_new_uint32(kPersistUntilRevoked));
                const std::string token = readToken(tokenFile);
                if (!token.empty())
                    g_variant_builder_add(&options, "{sv}", "restore_token",
                                          g_variant_new_string(token.c_str()));
            }
            result =
                request.run(kRemoteDesktop, "SelectDevices",
                            g_variant_new("(oa{sv})", session_.c_str(), &options), deadline, why);
            if (result != StartResult::started) break;
        }
        {
            Request request(bus_, context);
            GVariantBuilder options;
            request.beginOptions(options);
            g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kSourceMonitor));
            g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
            // Metadata mode is chosen when offered, otherwise embedded. If neither is offered,
            // cursor_mode is left out and the portal uses its default.
            if (cursorModes & (kCursorMetadata | kCursorEmbedded)) {
                g_variant_builder_add(
                    &options, "{sv}", "cursor_mode",
                    g_variant_new_uint32(cursorMetadata_ ? kCursorMetadata : kCursorEmbedded));
            }
            result =
                request.run(kScreenCast, "SelectSources",
                            g_variant_new("(oa{sv})", session_.c_str(), &options), deadline, why);
            if (result != StartResult::started) break;
        }
        {
            Request request(bus_, context);
            GVariantBuilder options;
            request.beginOptions(options);
            // The empty string is the parent window argument; no window is named.
            result = request.run(kRemoteDesktop, "Start",
                                 g_variant_new("(osa{sv})", session_.c_str(), "", &options),
                                 deadline, why);
            if (result != StartResult::started) break;
            GVariant* granted = request.result("devices", G_VARIANT_TYPE_UINT32);
            // If the results lack "devices", the start is accepted as is; only an explicit grant
            // without the pointer counts as refused.
            if (granted && (g_variant_get_uint32(granted) & kDevicePointer) == 0) {
                why = "Start: pointer control was not granted";
                result = StartResult::refused;
                break;
            }
            if (GVariant* token = request.result("restore_token", G_VARIANT_TYPE_STRING))
                restoreToken = g_variant_get_string(token, nullptr);
            GVariant* streams = request.result("streams", G_VARIANT_TYPE("a(ua{sv})"));
            if (!streams || g_variant_n_children(streams) == 0) {
                why = "Start: the session has no screen stream";
                result = StartResult::failed;
                break;
            }
            GVariant* props = nullptr;
            // "multiple" was false, so only the first stream is taken.
            g_variant_get_child(streams, 0, "(u@a{sv})", &stream_.node, &props);
            // When "position" or "size" is absent, hasPosition or hasSize is false and the
            // coordinates keep their zero defaults.
            stream_.hasPosition =
                g_variant_lookup(props, "position", "(ii)", &stream_.x, &stream_.y);
            stream_.hasSize =
                g_variant_lookup(props, "size", "(ii)", &stream_.width, &stream_.height);
            g_variant_unref(props);
        }
    } while (false);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);

    // A failed start does not keep a half-built session: close() ends it, closes the connection
    // and resets stream_.
    if (result != StartResult::started) {
        close();
        return result;
    }
    // The token is saved only after a complete start; writeToken ignores an empty token or file
    // name.
    writeToken(tokenFile, restoreToken);
    started_ = true;
    return result;
}

void PortalSession::close() noexcept {
    // The session is closed before the connection. Errors are discarded, which keeps this
    // noexcept. Calling close() twice is harmless because bus_ and session_ are cleared.
    if (bus_ && !session_.empty()) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, kPortalName, session_.c_str(), "org.freedesktop.portal.Session", "Close", nullptr,
            nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }
    if (bus_) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    bus_ = nullptr;
    session_.clear();
    stream_ = StreamInfo{};
    started_ = false;
}

int PortalSession::openPipeWire() {
    if (!started_) return -1;
    GError* error = nullptr;
    GUnixFDList* fds = nullptr;
    // A floating empty dictionary, consumed by "@a{sv}" in the call's parameters below.
    GVariant* empty = g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(o@a{sv})", session_.c_str(), empty), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "quorvel_native: the screen stream cannot be opened: %s\n",
                     error->message);
        g_error_free(error);
        return -1;
    }
    // "(h)" gives an index into the descriptor list, not the descriptor itself.
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    // g_unix_fd_list_get returns a duplicate descriptor. Unreferencing the list closes the list's
    // own copies, so the caller owns only the returned one.
    const int fd = fds ? g_unix_fd_list_get(fds, index, nullptr) : -1;
    if (fds) g_object_unref(fds);
    return fd;
}

bool PortalSession::send(const char* method, void* params) {
    // params is a floating GVariant. call_sync consumes it; on the early return, ref_sink followed
    // by unref frees it instead.
    auto* variant = static_cast<GVariant*>(params);
    if (!started_) {
        g_variant_unref(g_variant_ref_sink(variant));
        return false;
    }
    // One at a time, each taken before the next goes: the portal handles its calls on several
    // threads, so calls sent back to back can reach the compositor out of order. A release
    // that overtakes its press is dropped there, and the button or key stays down on the host.
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus_, kPortalName, kPortalPath, kRemoteDesktop,
                                                  method, variant, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                  kInputCallTimeoutMs, nullptr, &error);
    if (!reply) {
        g_error_free(error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

namespace {
// Each call returns a new floating empty dictionary, consumed by the "@a{sv}" of the g_variant_new
// that receives it.
GVariant* noOptions() {
    return g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
}
}  // namespace

// The coordinates are relative to the stream named by stream_.node, the node that start() read
// from the first stream.
bool PortalSession::motionAbsolute(double x, double y) {
    return send("NotifyPointerMotionAbsolute",
                g_variant_new("(o@a{sv}udd)", session_.c_str(), noOptions(), stream_.node, x, y));
}

bool PortalSession::button(int32_t code, bool down) {
    return send("NotifyPointerButton",
                g_variant_new("(o@a{sv}iu)", session_.c_str(), noOptions(), code, down ? 1u : 0u));
}

bool PortalSession::axisDiscrete(int32_t steps) {
    return send("NotifyPointerAxisDiscrete",
                g_variant_new("(o@a{sv}ui)", session_.c_str(), noOptions(), 0u, steps));
}

bool PortalSession::keycode(int32_t code, bool down) {
    return send("NotifyKeyboardKeycode",
                g_variant_new("(o@a{sv}iu)", session_.c_str(), noOptions(), code, down ? 1u : 0u));
}

// The portal's keysym argument is a signed 32-bit integer, so the keysym is reinterpreted as
// gint32.
bool PortalSession::keysym(uint32_t sym, bool down) {
    return send("NotifyKeyboardKeysym", g_variant_new("(o@a{sv}iu)", session_.c_str(), noOptions(),
                                                      static_cast<gint32>(sym), down ? 1u : 0u));
}

}  // namespace quorvel::native::portal
