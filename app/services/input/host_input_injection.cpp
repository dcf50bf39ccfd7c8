/*
 * Wraps a lazily created WindowsInputInjector and tracks which keys and mouse buttons it has
 * pressed, so that they can be released later. inject dispatches each event to the injector and
 * updates the held lists. applyMode and teardown call releaseHeld before changing the library's
 * mode. Creation is tried at most once: a factory that throws or returns null makes every later
 * injecting call a no-op.
 */
#include "services/input/host_input_injection.h"

#include <algorithm>
#include <exception>

#include "services/native/input_bindings.h"
#include "services/native/native_library_loader.h"

namespace quorvel {

namespace {

// Vectors stand in for sets so that held input keeps press order; addOnce ignores a repeated press
// and remove drops every copy.
template <typename T>
void addOnce(std::vector<T>& set, T value) {
    if (std::find(set.begin(), set.end(), value) == set.end()) set.push_back(value);
}

template <typename T>
void remove(std::vector<T>& set, T value) {
    set.erase(std::remove(set.begin(), set.end(), value), set.end());
}

}  // namespace

HostInputInjection::HostInputInjection(NativeLibraryLoader& loader)
    : HostInputInjection([&loader] { return std::make_unique<WindowsInputInjector>(loader); }) {}

HostInputInjection::HostInputInjection(InjectorFactory factory) : factory_(std::move(factory)) {}

HostInputInjection::~HostInputInjection() = default;

WindowsInputInjector* HostInputInjection::injector() {
    if (!injector_ && !creationFailed_) {
        try {
            injector_ = factory_();
        } catch (const std::exception&) {
            injector_.reset();
        }
        // Set when the factory threw or returned null, so that creation is never tried again.
        creationFailed_ = !injector_;
    }
    return injector_.get();
}

void HostInputInjection::applyMode(AccessMode mode) {
    // Released before the new mode reaches the library, while it still accepts the key-ups.
    if (mode != AccessMode::fullControl) releaseHeld();
    if (WindowsInputInjector* in = injector()) in->setMode(mode);
}

void HostInputInjection::pressButton(MouseButton button, bool down, const RemoteInputEvent& at) {
    WindowsInputInjector* in = injector();
    if (!in) return;
    // The pointer moves first so that the press or release lands at the event's position.
    in->moveMouse(at.x(), at.y());
    in->mouseButton(button, down);
    if (down) {
        addOnce(heldButtons_, button);
    } else {
        remove(heldButtons_, button);
    }
}

void HostInputInjection::inject(const RemoteInputEvent& event) {
    WindowsInputInjector* in = injector();
    if (!in) return;
    using T = RemoteInputEventType;
    switch (event.type()) {
        case T::mouseMove:
            in->moveMouse(event.x(), event.y());
            break;
        case T::mouseLeftDown:
            pressButton(MouseButton::left, true, event);
            break;
        case T::mouseLeftUp:
            pressButton(MouseButton::left, false, event);
            break;
        case T::mouseRightDown:
            pressButton(MouseButton::right, true, event);
            break;
        case T::mouseRightUp:
            pressButton(MouseButton::right, false, event);
            break;
        case T::mouseMiddleDown:
            pressButton(MouseButton::middle, true, event);
            break;
        case T::mouseMiddleUp:
            pressButton(MouseButton::middle, false, event);
            break;
        case T::mouseWheel:
            in->moveMouse(event.x(), event.y());
            in->mouseWheel(event.wheelDelta());
            break;
        case T::keyDown:
            in->key(event.vkCode(), true);
            addOnce(heldKeys_, event.vkCode());
            break;
        case T::keyUp:
            // Sent even for a key not held here: the other side knows best what is down.
            in->key(event.vkCode(), false);
            remove(heldKeys_, event.vkCode());
            break;
        case T::text:
            if (event.text()) in->text(*event.text());
            break;
    }
}

void HostInputInjection::releaseHeld() {
    if (heldKeys_.empty() && heldButtons_.empty()) return;
    // Uses injector_ rather than injector() so that releasing never creates an injector; without
    // one, the lists are only cleared.
    if (injector_) {
        for (int vk : heldKeys_) injector_->key(vk, false);
        for (MouseButton b : heldButtons_) injector_->mouseButton(b, false);
    }
    heldKeys_.clear();
    heldButtons_.clear();
}

void HostInputInjection::setMonitorOrigin(int x, int y) {
    if (WindowsInputInjector* in = injector()) in->setMonitorOrigin(x, y);
}

void HostInputInjection::teardown() {
    releaseHeld();
    // Only an existing injector is switched to View Only; none is created here.
    if (injector_) injector_->setMode(AccessMode::viewOnly);
}

}  // namespace quorvel
