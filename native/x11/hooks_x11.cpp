// Keyboard capture on X11: a thread of its own with a connection of its own.
//
// While capture is on and a window of this process is the active one, the thread holds an active
// XInput2 grab on every physical slave keyboard. A grabbed slave is detached from its master for
// the grab's duration, so its keys reach no window, this process's own included, and come to this
// thread instead; the XTest slave keyboard is left alone, so keys typed by software are never
// captured and keep reaching their windows. A grab stays while a captured key is still down, so
// its release is swallowed as well even when capture was switched off in between.
//
// "A window of this process is active": the window the window manager names in the root's
// _NET_ACTIVE_WINDOW, or the input focus when no window manager announces one; it, or the
// nearest ancestor that carries _NET_WM_PID, must carry this process's id (and, when present,
// this host's WM_CLIENT_MACHINE). The app passes no window id, so the process is the unit.
//
// Focus changes without a window manager produce no event at the root, so while capture is on
// the thread re-checks every kRecheckMs; with capture off and nothing held it sleeps until woken.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "hooks_backend.h"
#include "linux/x11_only.h"
#include "rs_hooks.h"
#include "x11/input_xlib.h"
#include "x11/keymap.h"

namespace quorvel::native::hooks {
namespace {

namespace x = quorvel::native::x11;

constexpr int kRecheckMs = 40;

// Created once and kept for the process: captureChanged may run on any thread at any time, so
// the descriptor must never be closed under it.
std::atomic<int> g_wakeFd{-1};
std::atomic<bool> g_stopRequested{false};

void wake() {
    const int fd = g_wakeFd.load();
    if (fd < 0) return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fd, &one, sizeof one);
}

void drainWake() {
    const int fd = g_wakeFd.load();
    uint64_t v = 0;
    while (fd >= 0 && read(fd, &v, sizeof v) > 0) {
    }
}

// Waits for the stop request when there is no X server to capture from.
void idleUntilStop() {
    while (!g_stopRequested.load()) {
        pollfd p{g_wakeFd.load(), POLLIN, 0};
        poll(&p, 1, -1);
        drainWake();
    }
}

class Capture {
public:
    explicit Capture(Display* d) : d_(d), root_(DefaultRootWindow(d)) {}

    bool setUp() {
        int event = 0, error = 0;
        if (!XQueryExtension(d_, "XInputExtension", &xiOpcode_, &event, &error)) return false;
        int major = 2, minor = 0;
        if (XIQueryVersion(d_, &major, &minor) != Success) return false;
        activeAtom_ = XInternAtom(d_, "_NET_ACTIVE_WINDOW", False);
        pidAtom_ = XInternAtom(d_, "_NET_WM_PID", False);
        machineAtom_ = XInternAtom(d_, "WM_CLIENT_MACHINE", False);
        xtestAtom_ = XInternAtom(d_, "XTEST Device", False);
        int xkbError = 0, xkbMajor = XkbMajorVersion, xkbMinor = XkbMinorVersion, xkbOp = 0;
        if (XkbQueryExtension(d_, &xkbOp, &xkbEvent_, &xkbError, &xkbMajor, &xkbMinor)) {
            // Mapping changes reach an XKB client (Xlib is one) only as XKB events it selected.
            const unsigned which = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
            XkbSelectEvents(d_, XkbUseCoreKbd, which, which);
        } else {
            xkbEvent_ = -1;
        }

        XSelectInput(d_, root_, PropertyChangeMask);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_HierarchyChanged);
        XIEventMask mask{XIAllDevices, sizeof bits, bits};
        XISelectEvents(d_, root_, &mask, 1);
        keymap_.load(d_);
        numLockMask_ = XkbKeysymToModifiers(d_, XK_Num_Lock);
        char host[256] = {};
        if (gethostname(host, sizeof host - 1) == 0) hostName_ = host;
        return true;
    }

    void loop() {
        const int xfd = ConnectionNumber(d_);
        while (!g_stopRequested.load()) {
            handlePendingEvents();
            reconcileGrab();
            XFlush(d_);
            if (XEventsQueued(d_, QueuedAlready) > 0) continue;
            pollfd fds[2] = {{xfd, POLLIN, 0}, {g_wakeFd.load(), POLLIN, 0}};
            const bool watching = captureKeys() || !grabbed_.empty();
            poll(fds, 2, watching ? kRecheckMs : -1);
            drainWake();
        }
        ungrab();
        XSync(d_, False);
    }

private:
    void handlePendingEvents() {
        while (XPending(d_) > 0) {
            XEvent ev;
            XNextEvent(d_, &ev);
            if (ev.type == GenericEvent && ev.xcookie.extension == xiOpcode_) {
                if (XGetEventData(d_, &ev.xcookie)) {
                    handleXi(ev.xcookie.evtype, ev.xcookie.data);
                    XFreeEventData(d_, &ev.xcookie);
                }
            } else if (ev.type == MappingNotify || (xkbEvent_ >= 0 && ev.type == xkbEvent_)) {
                if (ev.type == MappingNotify) XRefreshKeyboardMapping(&ev.xmapping);
                keymap_.load(d_);
                numLockMask_ = XkbKeysymToModifiers(d_, XK_Num_Lock);
            }
        }
    }

    void handleXi(int evtype, void* data) {
        if (evtype == XI_HierarchyChanged) {
            // A keyboard came or went: grab the current set afresh.
            if (!grabbed_.empty()) {
                ungrab();
                grab();
            }
            return;
        }
        if (evtype != XI_KeyPress && evtype != XI_KeyRelease) return;
        const auto* e = static_cast<const XIDeviceEvent*>(data);
        const auto keycode = static_cast<std::size_t>(e->detail) % pressedVk_.size();
        // A release reports the code its press reported, even if Num Lock changed in between.
        int32_t vk = evtype == XI_KeyRelease ? pressedVk_[keycode] : 0;
        if (vk == 0) vk = vkFor(e->detail, static_cast<unsigned>(e->mods.effective));
        if (vk == 0) return;
        uint8_t& slot = swallowedSlot(vk);
        if (evtype == XI_KeyPress) {
            // The grab may outlive the conditions by up to one re-check; a press in that gap is
            // not queued (it cannot be handed back to the system either).
            if (captureKeys() && ourWindowActive()) {
                queueKey(RS_HOOK_KEY_DOWN, vk);
                slot = 1;
                pressedVk_[keycode] = vk;
            }
        } else {
            pressedVk_[keycode] = 0;
            if (slot) {
                slot = 0;
                queueKey(RS_HOOK_KEY_UP, vk);
            }
        }
    }

    int32_t vkFor(int keycode, unsigned mods) const {
        std::array<unsigned long, 16> syms{};
        const int count = std::min<int>(keymap_.per, int(syms.size()));
        for (int i = 0; i < count; ++i) syms[std::size_t(i)] = keymap_.at(keycode, i);
        const KeySym shifted = keymap_.at(keycode, 1);
        if (numLockMask_ && (mods & numLockMask_) && IsKeypadKey(shifted)) syms[0] = shifted;
        return x::vkForKey(keycode, syms.data(), count);
    }

    void reconcileGrab() {
        const bool want = (captureKeys() && ourWindowActive()) || anySwallowed();
        if (want && grabbed_.empty()) grab();
        if (!want && !grabbed_.empty()) ungrab();
    }

    bool isXTest(int deviceid) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* raw = nullptr;
        const Status s = XIGetProperty(d_, deviceid, xtestAtom_, 0, 1, False, AnyPropertyType,
                                       &type, &format, &items, &after, &raw);
        x::XPtr<unsigned char> owner(raw);
        return s == Success && type != None;
    }

    void grab() {
        int n = 0;
        XIDeviceInfo* info = XIQueryDevice(d_, XIAllDevices, &n);
        if (!info) return;
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_KeyPress);
        XISetMask(bits, XI_KeyRelease);
        XIEventMask mask{XIAllDevices, sizeof bits, bits};
        for (int i = 0; i < n; ++i) {
            if (info[i].use != XISlaveKeyboard || !info[i].enabled) continue;
            if (isXTest(info[i].deviceid)) continue;
            mask.deviceid = info[i].deviceid;
            if (XIGrabDevice(d_, info[i].deviceid, root_, CurrentTime, None, XIGrabModeAsync,
                             XIGrabModeAsync, False, &mask) == GrabSuccess)
                grabbed_.push_back(info[i].deviceid);
        }
        XIFreeDeviceInfo(info);
    }

    void ungrab() {
        for (int id : grabbed_) XIUngrabDevice(d_, id, CurrentTime);
        grabbed_.clear();
    }

    bool ourWindowActive() {
        Window w = None;
        bool announced = false;
        if (auto active = windowProperty(root_, activeAtom_, XA_WINDOW)) {
            announced = true;
            w = *active;
        }
        if (!announced) {
            int revert = 0;
            XGetInputFocus(d_, &w, &revert);
        }
        if (w == None || w == PointerRoot) return false;
        // Walk up to the window that carries the owner's process id.
        while (w != None && w != root_) {
            if (auto pid = windowProperty(w, pidAtom_, XA_CARDINAL)) {
                return static_cast<pid_t>(*pid) == getpid() && sameHost(w);
            }
            Window rootOut = None, parent = None;
            Window* children = nullptr;
            unsigned count = 0;
            if (!XQueryTree(d_, w, &rootOut, &parent, &children, &count)) return false;
            x::XPtr<Window> owner(children);
            w = parent;
        }
        return false;
    }

    bool sameHost(Window w) {
        XTextProperty prop{};
        if (!XGetTextProperty(d_, w, &prop, machineAtom_) || !prop.value) return true;
        x::XPtr<unsigned char> owner(prop.value);
        const std::string machine(reinterpret_cast<const char*>(prop.value), prop.nitems);
        return hostName_.empty() || machine == hostName_;
    }

    // The first 32-bit item of a property, if the window has it with that type.
    std::optional<unsigned long> windowProperty(Window w, Atom property, Atom wantedType) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* raw = nullptr;
        if (XGetWindowProperty(d_, w, property, 0, 1, False, wantedType, &type, &format, &items,
                               &after, &raw) != Success)
            return std::nullopt;
        x::XPtr<unsigned char> owner(raw);
        if (type != wantedType || format != 32 || items < 1 || !raw) return std::nullopt;
        return *reinterpret_cast<unsigned long*>(raw);
    }

    Display* d_;
    Window root_;
    int xiOpcode_ = 0;
    int xkbEvent_ = -1;
    Atom activeAtom_ = None, pidAtom_ = None, machineAtom_ = None, xtestAtom_ = None;
    x::CoreKeymap keymap_;
    unsigned numLockMask_ = 0;
    std::string hostName_;
    std::vector<int> grabbed_;
    std::array<int32_t, 256> pressedVk_{};  // by keycode: the code its queued press reported
};

}  // namespace

bool prepare() {
    if (x11FamilyUnavailable(X11OnlyFamily::keyboardCapture)) return false;
    if (g_wakeFd.load() < 0) {
        const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd < 0) return false;
        g_wakeFd.store(fd);
    }
    drainWake();
    g_stopRequested = false;
    return true;
}

void run(const std::function<void(uint32_t)>& publish) {
    pthread_setname_np(pthread_self(), "quorvel-hooks");
    publish(static_cast<uint32_t>(gettid()));
    x::DisplayPtr d = x::openDisplay();
    if (!d) return idleUntilStop();
    Capture capture(d.get());
    if (!capture.setUp()) return idleUntilStop();
    capture.loop();
}

void requestStop(uint32_t) {
    g_stopRequested = true;
    wake();
}

void captureChanged() {
    wake();
}

void release() {
    drainWake();
}

}  // namespace quorvel::native::hooks
