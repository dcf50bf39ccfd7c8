#pragma once

// A PulseAudio daemon of the test's own, reachable only through its socket in a temporary
// folder: a sine source as the default microphone and a null sink as the default output, whose
// monitor tells what the process played. start() points PULSE_SERVER of this process at it.

#include <QByteArray>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>

namespace quorvel {
class WebRtcPeer;
}

namespace quorvel::testing {

class PulseDaemon {
public:
    PulseDaemon() = default;
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;
    ~PulseDaemon();
    // False when the daemon did not start or did not take a connection within 15 s.
    bool start();
    QByteArray log() { return process_.readAll(); }

private:
    QTemporaryDir dir_;
    QProcess process_;
};

// Root-mean-square level of one second of what the default sink played; -1 when it cannot be
// read.
double playedLevel();

// Waits until `sender`'s count of sent audio packets holds still over five checks in a row (the
// sends in flight have drained); false when it still moved when `limit` ran out.
bool waitUntilAudioSendsStop(WebRtcPeer& sender, std::chrono::milliseconds limit);

}  // namespace quorvel::testing
