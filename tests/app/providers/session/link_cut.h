// Cutting the media link for real: the test process moves into a network namespace of its own,
// where routing rules can blackhole everything but TCP to and from the signaling server's port.
// The WebRTC traffic then stops while the signaling connection stays, and comes back when the
// rules go. Needs root; without it the tests that need a cut skip.
#pragma once

#include <sched.h>

#include <cstdlib>
#include <string>

namespace quorvel::test {

// Runs `ip` with the arguments (fixed texts and numbers only); true on success.
inline bool ip(const std::string& args) {
    return std::system(("ip " + args + " >/dev/null 2>&1").c_str()) == 0;
}

// Call from main() before any thread exists (the server child inherits the namespace). The
// local routing rule moves behind the blackhole's place. True when the namespace is ready.
inline bool enterOwnNetworkNamespace() {
    if (unshare(CLONE_NEWNET) != 0) return false;
    return ip("link set lo up") && ip("-4 rule add pref 100 lookup local") &&
           ip("-4 rule del pref 0") && ip("-6 rule add pref 100 lookup local") &&
           ip("-6 rule del pref 0");
}

// While it exists, only TCP to or from the server's port passes in this namespace.
class LinkCut {
public:
    explicit LinkCut(int serverPort) {
        const std::string port = std::to_string(serverPort);
        ok_ = true;
        for (const std::string f : {"-4", "-6"}) {
            ok_ = ok_ && ip(f + " rule add pref 40 ipproto tcp dport " + port + " lookup local") &&
                  ip(f + " rule add pref 41 ipproto tcp sport " + port + " lookup local") &&
                  ip(f + " rule add pref 50 blackhole");
        }
    }
    ~LinkCut() { restore(); }
    LinkCut(const LinkCut&) = delete;
    LinkCut& operator=(const LinkCut&) = delete;
    void restore() {
        if (restored_) return;
        restored_ = true;
        for (const char* family : {"-4", "-6"})
            for (const char* pref : {"50", "41", "40"})
                ip(std::string(family) + " rule del pref " + pref);
    }
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
    bool restored_ = false;
};

}  // namespace quorvel::test
