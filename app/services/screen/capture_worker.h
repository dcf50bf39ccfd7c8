#pragma once

// The capture worker: lives on its own QThread ("quorvel-capture") and is the only caller of the
// native capture engine while it exists. It paces frames, decides when a keyframe is due,
// recovers a lost source and obeys the credit count that flow control grants.
//
// It talks to the UI thread only by queued calls: command() in, event() and frame() out. A
// frame's QByteArray crosses without a copy (implicit sharing).
//
// Commands (maps with text keys):
//   {"cmd":"start","monitor":i} {"cmd":"quality","value":q} {"cmd":"interval","ms":m}
//   {"cmd":"keyframe"} {"cmd":"credits","value":n[,"seen":frames the UI thread has received]}
//   {"cmd":"stop"}
// Events:
//   {"event":"started","backend":1|2,"originX":x,"originY":y}  {"event":"failed"}

#include "services/native/screen_capture.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace quorvel {

class NativeLibraryLoader;

class CaptureWorker : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultQuality = 70;
    static constexpr int kDefaultIntervalMs = 33;
    static constexpr int kDefaultCredits = 2;
    static constexpr int kGdiMinIntervalMs = 100;
    static constexpr int kLostSourceWaitMs = 300;
    static constexpr int kDuplicationRetryMs = 5000;
    static constexpr int kCadenceSlackMs = 3;

    CaptureWorker();
    ~CaptureWorker() override;

public Q_SLOTS:
    // Called on the worker thread once it runs: opens the library and binds the capture.
    void begin();
    void command(const QVariantMap& command);

Q_SIGNALS:
    void event(const QVariantMap& event);
    void frame(const QByteArray& payload);

private:
    void step();
    void schedule(int delayMs);
    std::optional<QByteArray> produce();
    std::optional<QByteArray> encodePixels(const CapturedFrame& frame);
    void reinitialise(bool fromLostSource);
    void emitStarted();
    void shutdownSource();

    std::unique_ptr<NativeLibraryLoader> loader_;
    std::unique_ptr<ScreenCapture> capture_;
    QTimer loop_{this};  // a child, so it moves to the worker thread with its owner
    QElapsedTimer clock_;
    int quality_ = kDefaultQuality;
    int intervalMs_ = kDefaultIntervalMs;
    int credits_ = kDefaultCredits;
    bool running_ = false;
    bool stopped_ = false;
    qint64 emitted_ = 0;  // frames handed to the UI thread so far
    int generation_ = 0;  // bumped by every start: a pending recovery of an older source is void
    int monitor_ = 0;
    CaptureBackend backend_ = CaptureBackend::none;
    bool keyframeWanted_ = true;
    bool retryDuplication_ = false;
    std::optional<qint64> lastFrameAt_;  // none = the epoch: the first frame is immediate
    qint64 lastInitAt_ = 0;
    std::optional<QByteArray> lastJpeg_;
};

}  // namespace quorvel
