#pragma once

// A chat line of a session and its form on the "chat" channel.

#include <QDateTime>
#include <QMetaType>
#include <QString>

#include <optional>

#include "models/session_state.h"

namespace quorvel {

struct ChatMessage {
    PeerRole sender = PeerRole::idle;
    QString text;
    // The sender's local clock, never converted between zones.
    QDateTime sentAt;
};

namespace chat_wire {

// Longest received text that is kept; the rest is cut.
inline constexpr qsizetype kMaxReceivedChars = 10'000;

// {"sender":"host"|"controller","text":...,"sentAt":"2025-03-01T14:05:09.123000"}.
// The sender must be host or controller.
QString toJson(const ChatMessage& message);
// A received message: sender and time checked, text cut to kMaxReceivedChars. The sender is
// the role opposite `ownRole` (the wire's "sender" is only validated). None when malformed.
std::optional<ChatMessage> parseReceived(const QString& text, PeerRole ownRole);

}  // namespace chat_wire
}  // namespace quorvel

Q_DECLARE_METATYPE(quorvel::ChatMessage)
