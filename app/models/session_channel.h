#pragma once

// The session's data channels. The label is what the other side sees in the SDP and must match
// it exactly; everywhere else the channel is named by this enum. The order is the order the host
// creates the channels in.

#include <QString>
#include <QStringView>

#include <array>
#include <optional>

namespace quorvel {

enum class SessionChannel : unsigned char {
    control,
    video,
    input,
    file,
    chat,
    clipboard,
    annotation,
    fast,
};

inline constexpr std::array<SessionChannel, 8> kSessionChannels = {
    SessionChannel::control,    SessionChannel::video, SessionChannel::input,
    SessionChannel::file,       SessionChannel::chat,  SessionChannel::clipboard,
    SessionChannel::annotation, SessionChannel::fast};

inline QString channelLabel(SessionChannel channel) {
    switch (channel) {
        case SessionChannel::control:
            return QStringLiteral("control");
        case SessionChannel::video:
            return QStringLiteral("video");
        case SessionChannel::input:
            return QStringLiteral("input");
        case SessionChannel::file:
            return QStringLiteral("file");
        case SessionChannel::chat:
            return QStringLiteral("chat");
        case SessionChannel::clipboard:
            return QStringLiteral("clipboard");
        case SessionChannel::annotation:
            return QStringLiteral("annotation");
        case SessionChannel::fast:
            return QStringLiteral("fast");
    }
    return {};
}

// None for a label that is not one of ours (a peer may open channels we do not know).
inline std::optional<SessionChannel> channelFromLabel(QStringView label) {
    for (SessionChannel c : kSessionChannels)
        if (label == channelLabel(c)) return c;
    return std::nullopt;
}

}  // namespace quorvel
