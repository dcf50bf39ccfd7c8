#pragma once

// Host side: at most two frame payloads in flight without the viewer's {"ack":1}; a link that
// stays silent for more than 10 s with little queued is declared stalled and recovered.
//
// Threads: the UI thread only. The credit count reaches the capture worker only as a command
// (see ScreenShareHost).

#include <QObject>
#include <QTimer>

#include <functional>

#include "models/session_channel.h"

namespace quorvel {

class MediaLink;

class FrameFlowControl : public QObject {
    Q_OBJECT
public:
    static constexpr int kWindow = 2;
    static constexpr qint64 kStallTimeoutMs = 10'000;
    // Above this many queued bytes on "video" a silent link is slow, not stalled.
    static constexpr quint64 kSlowLinkBytes = 65'536;

    using GrantCredits = std::function<void(int credits)>;
    using Stall = std::function<void()>;
    // Milliseconds of a monotonic clock; tests pass one they control.
    using Clock = std::function<qint64()>;

    FrameFlowControl(GrantCredits grantCredits, Stall stall, MediaLink* link, Clock clock = {},
                     QObject* parent = nullptr);
    ~FrameFlowControl() override;

    // After every frame payload sent.
    void onSent();
    int inFlight() const { return inFlight_; }
    // The once-a-second stall check (driven by the internal timer; public for tests).
    void checkStall();
    void dispose();

    // The viewer's acknowledgement of one payload; send failures are ignored.
    static void sendAck(MediaLink* link);

private:
    void onText(SessionChannel channel, const QString& text);
    void restartStopwatch() { stopwatchStart_ = clock_(); }

    GrantCredits grantCredits_;
    Stall stall_;
    MediaLink* link_;
    Clock clock_;
    int inFlight_ = 0;
    qint64 stopwatchStart_ = 0;
    bool checking_ = false;
    bool disposed_ = false;
    QTimer timer_;
    QMetaObject::Connection subscription_;
};

}  // namespace quorvel
