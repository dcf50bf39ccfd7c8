// The one portal session of the process and its screen stream, shared by capture, cursor and
// input: the compositor asks the user once for all three.
//
// Capture opens it (its initialisation waits for the user's answer) and lets go of it on
// release; it then stays open for a few seconds, so the capture worker's restart right after a
// start (or a quick restart after a loss) reuses it instead of asking again. Input and cursor
// only use a share that capture opened.
#pragma once

#include <memory>
#include <string>

#include "portal/pipewire_stream.h"
#include "portal/portal_session.h"

namespace quorvel::native::portal {

struct Share {
    PortalSession session;
    PipeWireStream stream;
};

// Where the restore token is kept: the folder in QUORVEL_NATIVE_STATE_DIR, set by the embedding
// application (its data folder); no token is kept without it.
std::string restoreTokenFile();

// The live share, or a new one (which shows the compositor's dialogs and waits for the answer).
// null on failure, with the reason told on standard error. A refusal in the dialog, or a stop
// of the share on the desktop, answers every further attempt until none came for a few
// seconds: the capture worker's fallback and its retries after a lost source do not ask again.
std::shared_ptr<Share> openShare();
// Asks the user for a share of the session that is about to be granted, before the capture
// start that follows: a new request, so what an earlier one left open or answered counts
// nothing. Waits for the answer. false only when the user declined in the dialog or left it
// unanswered; on any other failure true (the capture start then fails as it would have). The
// share is held for that capture start, which takes it over, for a minute at most.
bool askConsent();
// Capture no longer needs the share it opened.
void releaseShare(std::shared_ptr<Share>& share) noexcept;
// The share capture holds (or holds no longer but keeps open for a moment), or null.
std::shared_ptr<Share> currentShare();

}  // namespace quorvel::native::portal
