// Keys injected on a headless sway (wlroots) follow the layout of the seat's own keyboard, not
// the library's environment. The compositor's configuration names a German layout for keyboards
// ("input * xkb_layout de"), but a headless compositor has no keyboard of its own (and keeps a
// virtual keyboard's keymap as uploaded), so the test plays the user's keyboard: a keyboard on
// the seat with the keymap that configuration gives, pressed once so the seat takes it as the
// keyboard in use. What reaches wev shows which layout the injected keys followed.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rs_input.h"
#include "support/sway_session.h"
#include "support/wev_log.h"
#include "virtual-keyboard-unstable-v1-client.h"

namespace {

using namespace std::chrono_literals;
using quorvel::test::SwaySession;
using quorvel::test::WevLog;

constexpr uint32_t kShiftLeft = 42;  // evdev

// The user's keyboard: a keyboard device on the compositor's seat whose keymap is the one the
// configuration gives keyboards (compiled here the way the compositor does, from the same
// names), as a physical keyboard's would be.
class UserKeyboard {
public:
    bool open(const char* layout) {
        display_ = wl_display_connect(nullptr);
        if (!display_) return false;
        registry_ = wl_display_get_registry(display_);
        static const wl_registry_listener listener = {
            [](void* data, wl_registry* r, uint32_t name, const char* iface, uint32_t) {
                auto* self = static_cast<UserKeyboard*>(data);
                if (std::strcmp(iface, wl_seat_interface.name) == 0 && !self->seat_)
                    self->seat_ =
                        static_cast<wl_seat*>(wl_registry_bind(r, name, &wl_seat_interface, 1));
                if (std::strcmp(iface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
                    self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
                        wl_registry_bind(r, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
            },
            [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry_, &listener, this);
        wl_display_roundtrip(display_);
        if (!seat_ || !manager_) return false;
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);

        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        const xkb_rule_names names{nullptr, nullptr, layout, nullptr, nullptr};
        xkb_keymap* keymap =
            xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
        char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
        const std::string keymapText = text ? text : "";
        std::free(text);
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        if (keymapText.empty()) return false;

        const int fd = memfd_create("user-keymap", MFD_CLOEXEC);
        if (fd < 0 || ftruncate(fd, off_t(keymapText.size() + 1)) != 0) return false;
        void* map = mmap(nullptr, keymapText.size() + 1, PROT_WRITE, MAP_SHARED, fd, 0);
        std::memcpy(map, keymapText.c_str(), keymapText.size() + 1);
        munmap(map, keymapText.size() + 1);
        zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       uint32_t(keymapText.size() + 1));
        close(fd);
        // The user touches a key (Shift, which types nothing): the seat now uses this keyboard.
        zwp_virtual_keyboard_v1_key(keyboard_, 1, kShiftLeft, WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(keyboard_, 2, kShiftLeft, WL_KEYBOARD_KEY_STATE_RELEASED);
        return wl_display_roundtrip(display_) >= 0;
    }
    ~UserKeyboard() {
        if (keyboard_) zwp_virtual_keyboard_v1_destroy(keyboard_);
        if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
        if (seat_) wl_seat_destroy(seat_);
        if (registry_) wl_registry_destroy(registry_);
        if (display_) wl_display_disconnect(display_);
    }

private:
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

TEST(WaylandSeatKeymap, KeysFollowTheSeatsLayout) {
    SwaySession::Options options;
    options.config = {"input * xkb_layout de"};
    SwaySession sway(options);
    if (!sway.running()) GTEST_SKIP() << "no Wayland compositor: " << sway.error();
    if (std::system("command -v wev >/dev/null 2>&1") != 0) GTEST_SKIP() << "wev is not installed";
    // Whatever the library's environment says is not the host's layout.
    unsetenv("XKB_DEFAULT_LAYOUT");
    unsetenv("XKB_DEFAULT_VARIANT");
    sway.exportToThisProcess();

    WevLog wev(sway.clientEnvironment());
    ASSERT_TRUE(wev.waitFor({"activated"}, 20s)) << wev.log();
    UserKeyboard user;
    ASSERT_TRUE(user.open("de"));
    ASSERT_TRUE(wev.waitFor({"wl_keyboard", "keymap"}, 10s)) << wev.log();

    rs_input_set_mode(2);
    rs_input_set_monitor_origin(0, 0);
    // Z is where a US keyboard has Y on a German one (evdev 21, 29 in XKB's numbering), Y where
    // US has Z; the key right of L types ö.
    EXPECT_EQ(rs_input_key(0x5A, 1), 1);
    EXPECT_EQ(rs_input_key(0x5A, 0), 1);
    EXPECT_TRUE(wev.waitFor({"key: 29; state: 1"}, 10s)) << wev.log();
    EXPECT_TRUE(wev.waitFor({"sym: z "}, 10s)) << wev.log();
    EXPECT_EQ(rs_input_key(0x59, 1), 1);
    EXPECT_EQ(rs_input_key(0x59, 0), 1);
    EXPECT_TRUE(wev.waitFor({"key: 52; state: 1"}, 10s)) << wev.log();
    EXPECT_TRUE(wev.waitFor({"sym: y "}, 10s)) << wev.log();
    EXPECT_EQ(rs_input_key(0xBA, 1), 1);
    EXPECT_EQ(rs_input_key(0xBA, 0), 1);
    EXPECT_TRUE(wev.waitFor({"sym: odiaeresis"}, 10s)) << wev.log();

    // Text in between switches keymaps; the next Full Control still finds the user's layout,
    // not the keymap the library uploaded last.
    const std::u16string text = u"Ж";
    EXPECT_EQ(rs_input_text(reinterpret_cast<const uint16_t*>(text.data()), 1), 1);
    EXPECT_TRUE(wev.waitFor({"utf8: 'Ж'"}, 10s)) << wev.log();
    rs_input_set_mode(0);
    rs_input_set_mode(2);
    EXPECT_EQ(rs_input_key(0x5A, 1), 1);
    EXPECT_EQ(rs_input_key(0x5A, 0), 1);
    EXPECT_TRUE(wev.waitFor({"key: 29; state: 1"}, 10s)) << wev.log();
    rs_input_set_mode(0);
}

}  // namespace
