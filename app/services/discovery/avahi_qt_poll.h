// Drives the avahi client library from the Qt event loop: its file-descriptor watches become
// QSocketNotifiers and its timeouts QTimers, so every avahi callback runs on the thread that
// owns this object (the UI thread), in between other events.
//
// Lifetime: outlive every AvahiClient made with poll(); free the client first.
#pragma once

#include <avahi-common/watch.h>

namespace quorvel {

class AvahiQtPoll {
public:
    AvahiQtPoll();
    ~AvahiQtPoll() = default;
    AvahiQtPoll(const AvahiQtPoll&) = delete;
    AvahiQtPoll& operator=(const AvahiQtPoll&) = delete;

    const AvahiPoll* poll() const { return &api_; }

private:
    AvahiPoll api_{};
};

}  // namespace quorvel
