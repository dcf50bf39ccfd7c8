// Linux: the window capture on a Wayland session.
//
// The keys are taken where Qt delivers them to a window of the app (an application-wide event
// filter), before any item sees them. On Qt's wayland platform the capture also keeps a
// connection-private event queue on Qt's own Wayland connection: there it asks the compositor
// to inhibit its shortcuts for the active window while keys are captured (so Alt+Tab and the
// like travel to the host instead of acting here), and it keeps the seat's keymap from a
// keyboard object of its own, which gives every level of a key as the native capture reads them
// on X11 (the virtual-key code of a letter does not change with Shift, and punctuation travels
// by its place).
#include <qpa/qplatformnativeinterface.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QWindow>

#include <QTimer>

#include <array>
#include <functional>
#include <memory>

#include "keyboard-shortcuts-inhibit-unstable-v1-client.h"
#include "platform/desktop_session.h"
#include "platform/window_key_capture.h"
#include "x11/keymap.h"

Q_LOGGING_CATEGORY(lcWindowKeys, "quorvel.keys")

namespace quorvel {

namespace {

namespace km = quorvel::native::x11;

constexpr unsigned long kKeypadFirst = 0xff80;  // XK_KP_Space
constexpr unsigned long kKeypadLast = 0xffbd;   // XK_KP_Equal

// Qt's Wayland connection seen through an event queue of our own: the compositor's globals this
// capture needs, the seat's keymap and the shortcut inhibitor of one surface.
class CompositorKeyboard {
public:
    ~CompositorKeyboard() { close(); }

    bool open() {
        QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        if (!native) return false;
        display_ = static_cast<wl_display*>(
            native->nativeResourceForIntegration(QByteArrayLiteral("wl_display")));
        if (!display_) return false;
        queue_ = wl_display_create_queue(display_);
        auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display_));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue_);
        registry_ = wl_display_get_registry(wrapper);
        wl_proxy_wrapper_destroy(wrapper);
        wl_registry_add_listener(registry_, &kRegistryListener, this);
        // Globals, then the seat's capabilities, then the keyboard's keymap.
        for (int i = 0; i < 3; ++i) wl_display_roundtrip_queue(display_, queue_);
        return true;
    }

    void close() {
        if (!display_) return;
        setInhibited(nullptr);
        if (keyboard_) wl_keyboard_release(keyboard_);
        if (seat_) wl_seat_release(seat_);
        if (manager_) zwp_keyboard_shortcuts_inhibit_manager_v1_destroy(manager_);
        if (registry_) wl_registry_destroy(registry_);
        wl_display_flush(display_);
        if (queue_) wl_event_queue_destroy(queue_);
        keyboard_ = nullptr;
        seat_ = nullptr;
        manager_ = nullptr;
        registry_ = nullptr;
        queue_ = nullptr;
        display_ = nullptr;
        state_.reset();
        keymap_.reset();
    }

    bool canInhibit() const { return manager_ && seat_; }
    // The compositor has not granted an inhibitor asked for since the last grant (it may never:
    // sway's "shortcuts_inhibitor disable", a refusal in GNOME's dialog).
    bool inhibitRefused() const { return refused_; }
    // Runs when inhibitRefused() changes.
    void onInhibitChange(std::function<void()> changed) { changed_ = std::move(changed); }
    // Handles what the compositor said meanwhile (a grant may come late, after a dialog, or be
    // taken back).
    void poll() {
        if (display_) wl_display_dispatch_queue_pending(display_, queue_);
    }

    // Inhibits the compositor's shortcuts for `window` (none: for no surface).
    void setInhibited(QWindow* window) {
        wl_surface* surface = nullptr;
        if (window && canInhibit()) {
            surface = static_cast<wl_surface*>(
                QGuiApplication::platformNativeInterface()->nativeResourceForWindow(
                    QByteArrayLiteral("surface"), window));
        }
        if (surface == inhibitedSurface_) return;
        // What the compositor said of the old inhibitor counts before it goes.
        poll();
        if (inhibitor_) zwp_keyboard_shortcuts_inhibitor_v1_destroy(inhibitor_);
        inhibitor_ = nullptr;
        inhibitedSurface_ = surface;
        if (surface) {
            inhibitor_ = zwp_keyboard_shortcuts_inhibit_manager_v1_inhibit_shortcuts(
                manager_, surface, seat_);
            zwp_keyboard_shortcuts_inhibitor_v1_add_listener(inhibitor_, &kInhibitorListener, this);
            // A compositor that grants at once does so before it answers the round trip.
            active_ = false;
            wl_display_roundtrip_queue(display_, queue_);
            if (inhibitor_ && !active_) setRefused(true);
        }
        if (display_) wl_display_flush(display_);
    }

    // The keysyms of every level of the key at `keycode` (an XKB keycode) in the current layout,
    // written to `out`; their count, 0 when the keymap is not known.
    int levels(int keycode, std::array<unsigned long, 8>& out) {
        if (display_) wl_display_dispatch_queue_pending(display_, queue_);
        if (!keymap_) return 0;
        xkb_layout_index_t layout = state_ ? xkb_state_key_get_layout(state_.get(), keycode) : 0;
        if (layout == XKB_LAYOUT_INVALID) layout = 0;
        const int count = std::min<int>(
            int(xkb_keymap_num_levels_for_key(keymap_.get(), keycode, layout)), int(out.size()));
        for (int level = 0; level < count; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int n =
                xkb_keymap_key_get_syms_by_level(keymap_.get(), keycode, layout, level, &syms);
            out[size_t(level)] = n > 0 ? syms[0] : 0;
        }
        return count;
    }

private:
    struct KeymapFree {
        void operator()(xkb_keymap* k) const { xkb_keymap_unref(k); }
    };
    struct StateFree {
        void operator()(xkb_state* s) const { xkb_state_unref(s); }
    };

    static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                       uint32_t version) {
        auto* self = static_cast<CompositorKeyboard*>(data);
        const QByteArray iface(interface);
        if (iface == zwp_keyboard_shortcuts_inhibit_manager_v1_interface.name && !self->manager_) {
            self->manager_ =
                static_cast<zwp_keyboard_shortcuts_inhibit_manager_v1*>(wl_registry_bind(
                    registry, name, &zwp_keyboard_shortcuts_inhibit_manager_v1_interface, 1));
        } else if (iface == wl_seat_interface.name && !self->seat_ && version >= 5) {
            // The first seat is the one Qt types from too.
            self->seat_ =
                static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
            wl_seat_add_listener(self->seat_, &kSeatListener, self);
        }
    }
    static void globalRemove(void*, wl_registry*, uint32_t) {}

    static void capabilities(void* data, wl_seat* seat, uint32_t caps) {
        auto* self = static_cast<CompositorKeyboard*>(data);
        const bool has = caps & WL_SEAT_CAPABILITY_KEYBOARD;
        if (has && !self->keyboard_) {
            self->keyboard_ = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(self->keyboard_, &kKeyboardListener, self);
        } else if (!has && self->keyboard_) {
            wl_keyboard_release(self->keyboard_);
            self->keyboard_ = nullptr;
        }
    }
    static void seatName(void*, wl_seat*, const char*) {}

    static void keymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
        auto* self = static_cast<CompositorKeyboard*>(data);
        if (format != WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 || size == 0) {
            ::close(fd);
            return;
        }
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        ::close(fd);
        if (text == MAP_FAILED) return;
        std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(
            xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES), &xkb_context_unref);
        xkb_keymap* keymap = context ? xkb_keymap_new_from_buffer(
                                           context.get(), static_cast<const char*>(text),
                                           strnlen(static_cast<const char*>(text), size),
                                           XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
                                     : nullptr;
        munmap(text, size);
        if (!keymap) return;
        self->keymap_.reset(keymap);
        self->state_.reset(xkb_state_new(keymap));
    }
    static void enter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
    static void leave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
    static void key(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void modifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched,
                          uint32_t locked, uint32_t group) {
        auto* self = static_cast<CompositorKeyboard*>(data);
        if (self->state_)
            xkb_state_update_mask(self->state_.get(), depressed, latched, locked, 0, 0, group);
    }
    static void repeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

    void setRefused(bool refused) {
        if (refused_ == refused) return;
        refused_ = refused;
        if (changed_) changed_();
    }

    static void active(void* data, zwp_keyboard_shortcuts_inhibitor_v1*) {
        qCInfo(lcWindowKeys) << "the desktop passes its own shortcuts to the app";
        auto* self = static_cast<CompositorKeyboard*>(data);
        self->active_ = true;
        self->setRefused(false);
    }
    static void inactive(void* data, zwp_keyboard_shortcuts_inhibitor_v1*) {
        qCInfo(lcWindowKeys) << "the desktop keeps its own shortcuts for now";
        auto* self = static_cast<CompositorKeyboard*>(data);
        self->active_ = false;
        self->setRefused(true);
    }

    static constexpr wl_registry_listener kRegistryListener{&global, &globalRemove};
    static constexpr wl_seat_listener kSeatListener{&capabilities, &seatName};
    static constexpr wl_keyboard_listener kKeyboardListener{&keymap, &enter,     &leave,
                                                            &key,    &modifiers, &repeatInfo};
    static constexpr zwp_keyboard_shortcuts_inhibitor_v1_listener kInhibitorListener{&active,
                                                                                     &inactive};

    wl_display* display_ = nullptr;
    wl_event_queue* queue_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    zwp_keyboard_shortcuts_inhibit_manager_v1* manager_ = nullptr;
    zwp_keyboard_shortcuts_inhibitor_v1* inhibitor_ = nullptr;
    wl_surface* inhibitedSurface_ = nullptr;
    bool active_ = false;   // the current inhibitor is granted
    bool refused_ = false;  // see inhibitRefused()
    std::function<void()> changed_;
    std::unique_ptr<xkb_keymap, KeymapFree> keymap_;
    std::unique_ptr<xkb_state, StateFree> state_;
};

class WindowKeyCapture final : public LocalKeyCapture {
public:
    WindowKeyCapture() {
        // The compositor may grant late (GNOME asks the user first) or take the grant back
        // (sway's escape): its word arrives on the capture's own queue.
        grantWatch_.setInterval(500);
        connect(&grantWatch_, &QTimer::timeout, this, [this] {
            if (compositor_) compositor_->poll();
        });
    }

    bool start() override {
        if (disposed_) return false;
        if (running_) return true;
        if (runsOnWayland()) {
            compositor_ = std::make_unique<CompositorKeyboard>();
            if (!compositor_->open()) {
                compositor_.reset();
            } else {
                compositor_->onInhibitChange([this] { Q_EMIT limitationChanged(); });
                grantWatch_.start();
            }
        }
        qApp->installEventFilter(this);
        focusWatch_ = connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
                              [this] { reconcileInhibitor(); });
        running_ = true;
        return true;
    }

    void setCaptureKeys(bool on) override {
        captureKeys_ = on;
        reconcileInhibitor();
    }

    void stop() override {
        if (!running_) return;
        captureKeys_ = false;
        qApp->removeEventFilter(this);
        disconnect(focusWatch_);
        grantWatch_.stop();
        compositor_.reset();
        swallowed_.fill(0);
        running_ = false;
    }

    void dispose() override {
        stop();
        disposed_ = true;
    }

    bool isRunning() const override { return running_; }

    QString limitation() const override {
        if (!runsOnWayland())
            return QStringLiteral(
                "the app runs through XWayland; keys the desktop keeps for its own shortcuts act "
                "on this computer");
        if (!compositor_ || !compositor_->canInhibit())
            return QStringLiteral(
                "this desktop does not let an app take its shortcuts (no keyboard-shortcuts-"
                "inhibit); keys it keeps for itself act on this computer");
        if (compositor_->inhibitRefused())
            return QStringLiteral(
                "this desktop did not pass its shortcuts to the app; keys it keeps for itself "
                "act on this computer");
        return {};
    }

    ~WindowKeyCapture() override { stop(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        if (type != QEvent::KeyPress && type != QEvent::KeyRelease &&
            type != QEvent::ShortcutOverride)
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        if (type == QEvent::ShortcutOverride) {
            // The focused item claims every key while they are captured, so no shortcut of the
            // app fires before the key reaches its window.
            if (!capturing()) return false;
            key->accept();
            return true;
        }
        // A key event travels from the window on to its items; take it once, at the window.
        if (!watched->isWindowType()) return false;
        if (disposed_) return false;
        const int vk = vkFor(*key);
        if (vk == 0) return capturing();
        uint8_t& slot = swallowed_[size_t(vk) % swallowed_.size()];
        if (type == QEvent::KeyPress) {
            if (!capturing()) return false;
            // Held keys repeat as further presses, as the native capture reports them.
            slot = 1;
            Q_EMIT events(RemoteInputEvent::key(vk, true));
            return true;
        }
        // Qt repeats a held key as release-press pairs; only the real release ends it.
        if (key->isAutoRepeat()) return slot != 0 || capturing();
        if (!slot) return capturing();
        slot = 0;
        Q_EMIT events(RemoteInputEvent::key(vk, false));
        return true;
    }

private:
    bool capturing() const { return running_ && captureKeys_ && QGuiApplication::focusWindow(); }

    void reconcileInhibitor() {
        if (compositor_)
            compositor_->setInhibited(capturing() ? QGuiApplication::focusWindow() : nullptr);
    }

    int vkFor(const QKeyEvent& key) {
        const int keycode = int(key.nativeScanCode());
        const unsigned long current = key.nativeVirtualKey();
        std::array<unsigned long, 8> syms{};
        int count = compositor_ ? compositor_->levels(keycode, syms) : 0;
        if (count == 0 && current != 0) syms[size_t(count++)] = current;
        // With Num Lock on, a keypad key types its digit rather than its unshifted arrow.
        if (count > 0 && current >= kKeypadFirst && current <= kKeypadLast) syms[0] = current;
        return km::vkForKey(keycode, syms.data(), count);
    }

    std::unique_ptr<CompositorKeyboard> compositor_;
    QTimer grantWatch_;  // reads the compositor's grants and refusals while running
    QMetaObject::Connection focusWatch_;
    std::array<uint8_t, 256> swallowed_{};  // by virtual-key code: a press went to the host
    bool captureKeys_ = false;
    bool running_ = false;
    bool disposed_ = false;
};

}  // namespace

std::unique_ptr<LocalKeyCapture> createWindowKeyCapture() {
    if (!waylandSession()) return nullptr;
    return std::make_unique<WindowKeyCapture>();
}

}  // namespace quorvel
