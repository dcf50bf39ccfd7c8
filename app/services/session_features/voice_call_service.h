// Talking over the session's audio transceiver: the local microphone is attached to the peer;
// what the other side sends is played by the peer's own audio device. No message of its own.
//
// Threads: the UI thread (the peer's).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

#include "services/webrtc/webrtc_peer.h"

namespace quorvel {

class VoiceCallService : public QObject {
    Q_OBJECT
public:
    explicit VoiceCallService(WebRtcPeer* peer, QObject* parent = nullptr);
    ~VoiceCallService() override;

    // Opens the default microphone and attaches it, live (not muted, whatever was set before).
    // Does nothing while a call runs. Throws WebRtcError when there is no microphone or sound
    // server, or the peer cannot take the track; nothing is kept then.
    void start();
    // Keeps the track attached and sends silence while muted; no renegotiation.
    void setMuted(bool muted);
    // Detaches and releases the microphone; errors while detaching are ignored so that the
    // microphone is always released.
    void stop();

    bool running() const { return track_.has_value(); }
    bool muted() const { return muted_; }
    // The microphone is heard by the other side.
    bool live() const { return running() && !muted_; }

Q_SIGNALS:
    void changed();

private:
    QPointer<WebRtcPeer> peer_;
    std::optional<LocalAudioTrack> track_;
    bool muted_ = false;
};

}  // namespace quorvel
