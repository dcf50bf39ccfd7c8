#pragma once

// The capture worker: lives on its own QThread ("quorvel-capture") and is the only caller of the
// native capture engine while it exists. It paces frames, decides when a keyframe is due,
// recovers a lost source and obeys the credit count that flow control grants.
//
// It talks to the UI thread only by queued calls: command() in; started(), failed() and frame()
// out. A frame's QByteArray crosses without a copy (implicit sharing).

#include "services/native/screen_capture.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QTimer>

#include <memory>
#include <optional>

namespace quorvel {

class NativeLibraryLoader;

// One instruction for the worker. Made by the named constructors only.
struct CaptureCommand {
    enum class Kind { start, quality, interval, keyframe, credits, stop };

    // (Re)starts capture on that monitor; answered by started() or failed().
    static CaptureCommand start(int monitor) { return {Kind::start, monitor, {}}; }
    static CaptureCommand quality(int value) { return {Kind::quality, value, {}}; }
    static CaptureCommand interval(int ms) { return {Kind::interval, ms, {}}; }
    static CaptureCommand keyframe() { return {Kind::keyframe, 0, {}}; }
    // `seen`: the frames the UI thread had received when it computed the grant.
    static CaptureCommand credits(int value, std::optional<qint64> seen = std::nullopt) {
        return {Kind::credits, value, seen};
    }
    // Ends capture and the worker's thread.
    static CaptureCommand stop() { return {Kind::stop, 0, {}}; }

    Kind kind = Kind::keyframe;
    int value = 0;  // monitor, quality, interval in ms or credits
    std::optional<qint64> seen;

    bool operator==(const CaptureCommand&) const = default;
};

class CaptureWorker : public QObject {
    Q_OBJECT
public:
    static constexpr int kDefaultQuality = 70;
    static constexpr int kDefaultIntervalMs = 33;
    static constexpr int kDefaultCredits = 2;
    static constexpr int kScreenCopyMinIntervalMs = 100;
    static constexpr int kLostSourceWaitMs = 300;
    static constexpr int kDuplicationRetryMs = 5000;
    static constexpr int kCadenceSlackMs = 3;

    CaptureWorker();
    ~CaptureWorker() override;

public Q_SLOTS:
    // Called on the worker thread once it runs: opens the library and binds the capture.
    void begin();
    void command(const quorvel::CaptureCommand& command);

Q_SIGNALS:
    // A source runs (after a start, a recovery or a duplication retry); `origin` is the
    // captured monitor's desktop origin.
    void started(quorvel::CaptureBackend backend, QPoint origin);
    // A start found no source.
    void failed();
    void frame(const QByteArray& payload);

private:
    void startOn(int monitor);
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

Q_DECLARE_METATYPE(quorvel::CaptureCommand)
