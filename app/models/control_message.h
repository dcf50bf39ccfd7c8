// The session's own objects on the "control" channel: the end of a session, the host's trust
// grant, its desktop state and its access mode. Other users of the channel (bandwidth probes,
// cursor shapes, recording permission) read their own messages.
#pragma once

#include <QString>

#include <optional>
#include <variant>

#include "models/session_state.h"

namespace quorvel {

struct ControlBye {
    bool operator==(const ControlBye&) const = default;
};
// Only the host sends it; the controller stores it for the host it is connected to, or for
// `from` while it does not know the host's id yet.
struct ControlTrustGrant {
    static constexpr int kMinSecret = 32;
    static constexpr int kMaxSecret = 128;
    QString secret;
    std::optional<QString> from;
    bool operator==(const ControlTrustGrant&) const = default;
};
struct ControlDesk {
    int code = 0;
    bool operator==(const ControlDesk&) const = default;
};
struct ControlMode {
    AccessMode mode = AccessMode::viewOnly;
    bool operator==(const ControlMode&) const = default;
};

// std::monostate: nothing for this side to do.
using ControlMessage =
    std::variant<std::monostate, ControlBye, ControlTrustGrant, ControlDesk, ControlMode>;

// What a device in `role` does with one text message of the channel. The keys are tried in the
// order bye, trust, desk, mode and the first present one decides, even when its value is then
// refused: {"trust": "short", "mode": "guide"} changes nothing. Only "bye" is read by a host.
ControlMessage readControlMessage(const QString& text, PeerRole role);

}  // namespace quorvel
