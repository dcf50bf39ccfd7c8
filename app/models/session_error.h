// The errors a session ends with that the app itself names. The session state carries an error
// as text (the server's reasons and failures of the network are free text); these are the texts
// the app recognises, written once here. What the user reads for each is chosen by the screen.
#pragma once

#include <QString>
#include <optional>

namespace quorvel {

enum class SessionError {
    connectTimeout,      // the media link did not come up in time
    approvalTimeout,     // the server: the host did not answer the request in time
    tooManyPinAttempts,  // the server: the PIN check is locked
    resumeRejected,      // the server: the resume token is no longer valid
};

inline QString sessionErrorWire(SessionError error) {
    switch (error) {
        case SessionError::connectTimeout:
            return QStringLiteral("connect-timeout");
        case SessionError::approvalTimeout:
            return QStringLiteral("approval-timeout");
        case SessionError::tooManyPinAttempts:
            return QStringLiteral("too many PIN attempts");
        case SessionError::resumeRejected:
            return QStringLiteral("resume-rejected");
    }
    return {};
}

// None for a text the app does not name (shown as it is).
inline std::optional<SessionError> sessionErrorFromWire(const QString& text) {
    for (SessionError e : {SessionError::connectTimeout, SessionError::approvalTimeout,
                           SessionError::tooManyPinAttempts, SessionError::resumeRejected}) {
        if (text == sessionErrorWire(e)) return e;
    }
    return std::nullopt;
}

}  // namespace quorvel
