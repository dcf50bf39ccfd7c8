#pragma once

// The desktop's own question before a host lets anyone in (rs_capture_ask_consent): where the
// desktop asks its user in a dialog of its own before its screen may be shared (a Wayland
// desktop through its portal), the host asks it as part of deciding a request, so a refusal
// there is the host's refusal.
//
// Threads: called on the UI thread; the blocking native call runs on a thread of its own while
// the caller waits without blocking the event loop.

#include <QCoro/QCoroTask>
#include <memory>

namespace quorvel {

class NativeLibraryLoader;

// false when the user declined in the desktop's dialog or left it unanswered; true when the
// user allowed it, when the desktop asks nobody, and when the library cannot ask (the capture
// start then reports what is wrong).
QCoro::Task<bool> askDesktopConsent(std::shared_ptr<NativeLibraryLoader> loader);

}  // namespace quorvel
