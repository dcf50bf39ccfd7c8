/*
 * Owns the local microphone track during a call: start attaches a new track to the peer, setMuted
 * flips the track's enabled flag, and stop detaches and releases it; each of these emits changed
 * when it acts.
 */
#include "services/session_features/voice_call_service.h"

#include <QLoggingCategory>

namespace quorvel {

Q_LOGGING_CATEGORY(lcVoice, "quorvel.voice")

VoiceCallService::VoiceCallService(WebRtcPeer* peer, QObject* parent)
    : QObject(parent), peer_(peer) {}

VoiceCallService::~VoiceCallService() {
    stop();
}

void VoiceCallService::start() {
    if (track_) return;
    if (!peer_) throw WebRtcError("the session has no peer");
    LocalAudioTrack track = peer_->createMicrophoneTrack();
    try {
        // If the peer rejects the track, the microphone is released before rethrowing, so track_
        // stays empty.
        peer_->addLocalTrack(track);
    } catch (...) {
        track.stop();
        throw;
    }
    track_ = std::move(track);
    // A new call always starts live.
    muted_ = false;
    track_->setEnabled(true);
    Q_EMIT changed();
}

void VoiceCallService::setMuted(bool muted) {
    muted_ = muted;
    // Stored even without a track, though start resets it to live.
    if (track_) track_->setEnabled(!muted);
    Q_EMIT changed();
}

void VoiceCallService::stop() {
    if (!track_) return;
    try {
        // The track is stopped below even when the peer is gone or detaching throws.
        if (peer_) peer_->removeLocalAudio();
    } catch (const std::exception& e) {
        qCWarning(lcVoice) << "detaching the microphone failed:" << e.what();
    }
    track_->stop();
    track_.reset();
    Q_EMIT changed();
}

}  // namespace quorvel
