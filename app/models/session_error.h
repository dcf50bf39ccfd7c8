// The errors a session ends with that the app itself names. The session state carries an error
// as text (the server's reasons and failures of the network are free text); these are the texts
// the app recognises, written once here. What the user reads for each is chosen by the screen.
#pragma once

#include <QString>
#include <optional>
#include <utility>

namespace quorvel {

enum class SessionError {
    connectTimeout,      // the media link did not come up in time
    approvalTimeout,     // the server: the host did not answer the request in time
    tooManyPinAttempts,  // the server: the PIN check is locked
    resumeRejected,      // the server: the resume token is no longer valid
};

// Each error's text as the server and the session state carry it.
inline constexpr std::pair<SessionError, const char*> kSessionErrorWire[] = {
    {SessionError::connectTimeout, "connect-timeout"},
    {SessionError::approvalTimeout, "approval-timeout"},
    {SessionError::tooManyPinAttempts, "too many PIN attempts"},
    {SessionError::resumeRejected, "resume-rejected"},
};

inline QString sessionErrorWire(SessionError error) {
    for (const auto& [e, wire] : kSessionErrorWire) {
        if (e == error) return QString::fromLatin1(wire);
    }
    return {};
}

// None for a text the app does not name (shown as it is).
inline std::optional<SessionError> sessionErrorFromWire(const QString& text) {
    for (const auto& [e, wire] : kSessionErrorWire) {
        if (text == QLatin1String(wire)) return e;
    }
    return std::nullopt;
}

}  // namespace quorvel
