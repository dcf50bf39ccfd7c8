// Carries RemoteInputEvent values between the two sides of a session over the peer's "input"
// (ordered, reliable) and "fast" (unordered, no retransmission) data channels. The same class
// sends on the controller and receives on the host.
//
// Sending: pointer moves take "fast" while it is open and are coalesced in a single slot while
// that channel is busy, so moves never queue up behind each other; everything else goes on
// "input" at once, in order. Every sent event gets the next sequence number (from 1), which lets
// the receiver drop a move that an older one overtook on the unordered channel.
//
// Threads: the UI thread only (the peer's thread). Sending and the 8 ms move flush interleave on
// its event loop.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <optional>

#include "models/remote_input_event.h"

namespace quorvel {

class WebRtcPeer;

class RemoteInputTransport : public QObject {
    Q_OBJECT
public:
    // A waiting move is sent once "fast" holds fewer bytes than this...
    static constexpr quint64 kFastIdleBelow = 129;
    // ...checked this often while it does not.
    static constexpr std::chrono::milliseconds kFlushPeriod{8};

    // Subscribes to both channels of peer at once; the peer must outlive the subscription or be
    // destroyed first (the transport then sends nothing and receives nothing).
    explicit RemoteInputTransport(WebRtcPeer* peer, QObject* parent = nullptr);
    ~RemoteInputTransport() override;

    // Never throws and never reports failure: an event the channel refuses is lost. Does
    // nothing after dispose().
    void send(const RemoteInputEvent& event);

    // Drops both subscriptions and any waiting move; received() fires no more.
    void dispose();
    bool isDisposed() const { return disposed_; }

Q_SIGNALS:
    // Every well-formed event from the other side, minus overtaken moves, in arrival order.
    void received(const quorvel::RemoteInputEvent& event);

protected:
    // What the sender knows of the "fast" channel. Virtual so that a test can present the
    // channel as busy or closed while the messages still travel over real peers.
    virtual bool fastOpen() const;
    virtual quint64 fastBufferedAmount() const;

private:
    // Sends with the next sequence number; false when the channel refused the message.
    bool sendNow(const RemoteInputEvent& event);
    void flushMoves();
    void onText(const QString& text);

    QPointer<WebRtcPeer> peer_;
    int nextSeq_ = 1;
    int highestReceivedSeq_ = 0;
    std::optional<RemoteInputEvent> pendingMove_;
    bool flushing_ = false;  // a flush is running (possibly waiting on flushTimer_)
    QTimer flushTimer_;
    QMetaObject::Connection inputSubscription_;
    QMetaObject::Connection fastSubscription_;
    bool disposed_ = false;
};

}  // namespace quorvel
