#pragma once

// The session's media link: one WebRTC peer connection with the eight session data channels
// and the audio transceiver. The WebRTC library stays behind a pimpl so that no other part of
// the app sees its headers (they need DCHECK_ALWAYS_ON and their own abseil).
//
// Threads: every member is called on the thread the peer lives on (the UI thread). The library's
// own threads never touch this object; their events are re-posted here, in order per channel.

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtGlobal>

#include <QCoro/QCoroTask>

#include "models/session_channel.h"

#include <memory>
#include <optional>
#include <stdexcept>

namespace quorvel {

class WebRtcPeer;
namespace webrtc_internal {
void createExtraChannelForTest(WebRtcPeer& peer, const QString& label);
void setOfferAudioForTest(WebRtcPeer& peer, bool withAudio);
}  // namespace webrtc_internal

// Misuse of the peer: a call before initialize(), a send on a channel that does not exist yet.
class WebRtcStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A message larger than a data channel can carry. The stack would accept it, drop it and close
// the sending channel, so it is refused before it gets there.
class WebRtcMessageTooLarge : public WebRtcStateError {
public:
    using WebRtcStateError::WebRtcStateError;
};

// An error reported by the WebRTC stack itself (bad SDP, rejected candidate, ...).
class WebRtcError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The inbound side of one session channel. It exists from the peer's construction on, so
// features can connect before the channel is created or received; it delivers the channel's
// messages in the stack's delivery order. Owned by the WebRtcPeer.
class PeerChannel : public QObject {
    Q_OBJECT
public:
    SessionChannel channel() const { return channel_; }

Q_SIGNALS:
    void textMessage(const QString& text);
    void binaryMessage(const QByteArray& bytes);
    // Emitted once, when the channel first reports the open state.
    void opened();

private:
    friend class WebRtcPeer;
    PeerChannel(SessionChannel channel, QObject* parent) : QObject(parent), channel_(channel) {}
    SessionChannel channel_;
};

// A microphone track: the default PulseAudio source of this process, captured by the peer's
// audio device module while the track is attached and enabled. Obtained from
// WebRtcPeer::createMicrophoneTrack(); cheap to copy (shared handle). It keeps the peer's WebRTC
// threads alive while it exists, so it may outlive the peer.
class LocalAudioTrack {
public:
    struct Impl;
    explicit LocalAudioTrack(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    // Muting keeps the track attached and sends silence; no renegotiation.
    void setEnabled(bool enabled);
    bool enabled() const;
    // Ends the track for good; an attached sender then sends nothing.
    void stop();
    QString kind() const { return QStringLiteral("audio"); }
    const std::shared_ptr<Impl>& impl() const { return impl_; }

private:
    std::shared_ptr<Impl> impl_;
};

// Delivery options of a bound data channel, as the stack reports them.
struct ChannelOptions {
    bool ordered = true;
    std::optional<int> maxRetransmits;
    std::optional<int> maxPacketLifeTime;
    QString protocol;
    bool negotiated = false;
};

// Counters of the audio RTP streams, summed over the connection (from the stack's statistics).
struct AudioRtpStats {
    quint64 packetsSent = 0;
    quint64 bytesSent = 0;
    quint64 packetsReceived = 0;
    quint64 bytesReceived = 0;
    double totalAudioEnergyReceived = 0;  // grows only while non-silent audio is received
};

class WebRtcPeer : public QObject {
    Q_OBJECT
public:
    enum class ConnectionState { new_, connecting, connected, disconnected, failed, closed };
    Q_ENUM(ConnectionState)

    // Which network adapters ICE may use. The app uses every adapter except loopback (the
    // library's default); in-process tests use loopback only, so nothing leaves the machine.
    enum class NetworkScope { allAdapters, loopbackOnly };

    // Largest message a data channel carries (the SDP's max-message-size).
    static constexpr qsizetype kMaxMessageSize = 262'144;
    // waitForSendBuffer() lets the queue reach this before it waits.
    static constexpr quint64 kSendBufferLimit = 262'144;

    // iceServers: objects with "urls" (text or list of texts) and optional "username" and
    // "credential"; none means the built-in STUN entry. An empty list means no ICE server.
    explicit WebRtcPeer(std::optional<QList<QVariantMap>> iceServers = std::nullopt,
                        NetworkScope scope = NetworkScope::allAdapters, QObject* parent = nullptr);
    ~WebRtcPeer() override;

    // The list the connection is configured with (the built-in entry when none was given).
    QList<QVariantMap> iceServers() const;

    // Creates the peer connection (WebRTC threads, factory, audio device module).
    // Throws WebRtcError when the stack refuses the configuration.
    void initialize();
    bool isInitialized() const;

    QCoro::Task<QString> createOfferAsHost();
    QCoro::Task<QString> createAnswerFromOffer(QString sdp);
    QCoro::Task<> applyAnswer(QString sdp);
    // object: "candidate" (text or null), "sdpMid" (text or null), "sdpMLineIndex" (integer or
    // null). Another type throws std::invalid_argument.
    QCoro::Task<> addRemoteIceCandidate(QJsonObject candidate);
    QCoro::Task<QString> createIceRestartOffer();

    // The inbound stream of one channel.
    PeerChannel* messagesOn(SessionChannel channel) const;
    // Completes when the channel has reported open (at once when it already has).
    QCoro::Task<> waitUntilOpen(SessionChannel channel);
    // True while the fast channel is open.
    bool isOpen() const;
    // Both hand the message to the stack asynchronously and never block on the network.
    // Throw WebRtcStateError ("data channel \"<label>\" is not open yet") when the channel does
    // not exist or has not opened yet (the stack would drop the message), WebRtcStateError
    // ("data channel \"<label>\" is closed") once it closed, and WebRtcMessageTooLarge when the
    // message exceeds kMaxMessageSize bytes (text: in UTF-8).
    void sendText(SessionChannel channel, const QString& text);
    void sendBinary(SessionChannel channel, const QByteArray& bytes);
    // Options of the bound channel; none while it does not exist.
    std::optional<ChannelOptions> channelOptions(SessionChannel channel) const;
    // Bytes queued for sending on that channel (ours not yet handed over plus the stack's queue).
    quint64 bufferedAmount(SessionChannel channel) const;
    // Returns once the channel is gone or its queue holds at most kSendBufferLimit bytes,
    // checking every 15 ms.
    QCoro::Task<> waitForSendBuffer(SessionChannel channel);

    // Audio. createMicrophoneTrack() needs initialize(); throws WebRtcError when the default
    // capture device cannot be opened (no sound server, no source). Capture runs while the
    // track is attached.
    LocalAudioTrack createMicrophoneTrack();
    // Replaces the sending track of the audio transceiver (no renegotiation); without one, adds
    // the track to the connection under streamId (renegotiation needed).
    void addLocalTrack(const LocalAudioTrack& track,
                       const QString& streamId = QStringLiteral("quorvel"));
    // Detaches every audio sender's track. Does nothing before initialize().
    void removeLocalAudio();
    // Counters of the audio RTP streams; zeros before initialize().
    QCoro::Task<AudioRtpStats> audioStats();

    // The code both users compare; none before both descriptions are set.
    std::optional<QString> securityCode() const;
    static std::optional<QString> fingerprintOf(const QString& sdp);
    static QString securityCodeFor(const QString& a, const QString& b);

    // Closes every channel and the connection and releases the WebRTC threads. Always completes;
    // afterwards no signal of this peer fires again.
    QCoro::Task<> dispose();

    // The library side; defined in the implementation only.
    struct Impl;

Q_SIGNALS:
    // Keys "candidate", "sdpMid", "sdpMLineIndex".
    void localCandidate(const QJsonObject& candidate);
    void connectionStateChanged(quorvel::WebRtcPeer::ConnectionState state);

private:
    friend void webrtc_internal::createExtraChannelForTest(WebRtcPeer&, const QString&);
    friend void webrtc_internal::setOfferAudioForTest(WebRtcPeer&, bool);
    std::shared_ptr<Impl> d;
};

}  // namespace quorvel
