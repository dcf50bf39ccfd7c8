#pragma once

// Turns frame payloads into the picture the screen shows. Payloads that queue up while a batch is
// being decoded are merged into the next batch, which starts at its newest keyframe, so a slow
// viewer skips pictures instead of falling behind. JPEG rectangles are decoded in parallel on a
// thread pool (libjpeg-turbo) and painted into the current picture in place, replacing pixels;
// only a keyframe or a size change makes a new picture.
//
// Threads: every member is called on the UI thread; only the decoding runs on the pool, and its
// results come back by a queued call.
//
// Presentation hooks: whoever shows the picture tells the compositor whether the window is
// producing frames and runs a callback after the next painted frame (RemotePictureItem does).
// Without hooks the window counts as producing frames and retired pictures are released when
// the next batch is applied.

#include <QByteArray>
#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QObject>
#include <QRegion>
#include <QThreadPool>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

namespace quorvel {

class FrameCompositor : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kKeyframeRequestGapMs = 800;
    static constexpr int kMaxRetired = 3;
    // Pictures' worth of rectangles one batch may decode. The host's flow control lets two
    // payloads (four around a stall) be in flight, so only a peer that ignores it gets near.
    static constexpr int kMaxFramesPerBatch = 6;

    using RequestKeyframe = std::function<void()>;
    using OnApplied = std::function<void()>;
    using Clock = std::function<qint64()>;  // monotonic milliseconds (tests control it)

    FrameCompositor(RequestKeyframe requestKeyframe, OnApplied onApplied = {},
                    bool skipWhileHidden = false, Clock clock = {}, QObject* parent = nullptr);
    ~FrameCompositor() override;

    // The payload stream: connect a viewer's frame signal (or a host's previewFrame) here.
    void onPayload(const QByteArray& payload);

    const QImage& currentImage() const { return current_; }
    int appliedCount() const { return appliedCount_; }
    int retiredCount() const { return int(retired_.size()); }
    bool skipWhileHidden = false;

    // producingFrames: false while the window is hidden or minimised. afterNextFrame: runs the
    // callback right after the next frame is painted (and asks for one).
    void setPresentationHooks(std::function<bool()> producingFrames,
                              std::function<void(std::function<void()>)> afterNextFrame);
    void dispose();

    // Picture pixels that keep what they show once a picture exists. The host shows its own
    // preview on the screen it shares: painting the preview's area again would be captured and
    // sent again, forever. Changes entirely inside it publish nothing.
    void setHeldRegion(const QRegion& region);
    const QRegion& heldRegion() const { return held_; }
    // A keyframe request, at most one per kKeyframeRequestGapMs.
    void requestKeyframeLimited();
    // The window paints again: pictures skipped while it did not are asked for at once, not
    // only when the next change arrives (a static screen would send none).
    void presentationResumed() {
        if (needKeyframe_ && producing()) requestKeyframeLimited();
    }
    // At most one batch per `ms` (0: as fast as they decode). Payloads that arrive meanwhile
    // wait and join the next batch, so a picture nobody needs at full rate (the host's own
    // preview) decodes only what is still visible when it is painted.
    void setMinBatchGap(int ms) { minBatchGapMs_ = std::max(0, ms); }
    int minBatchGap() const { return minBatchGapMs_; }

Q_SIGNALS:
    // A new picture; `changed` is the part that differs from the previous one (all of it after
    // a keyframe or a size change).
    void imageChanged(const QRegion& changed);

private:
    struct Batch;
    void drain();
    void startBatch();
    void finishBatch(std::shared_ptr<Batch> batch);
    void endBatch(int payloads);
    void retire(QImage image);
    bool producing() const { return !producingFrames_ || producingFrames_(); }

    RequestKeyframe requestKeyframe_;
    OnApplied onApplied_;
    Clock clock_;
    QList<QByteArray> queue_;
    bool draining_ = false;
    bool disposed_ = false;
    bool needKeyframe_ = false;
    std::optional<qint64> lastKeyframeRequest_;
    int minBatchGapMs_ = 0;
    std::optional<qint64> lastBatchAt_;
    bool gapTimerPending_ = false;
    QImage current_;
    QRegion held_;
    int appliedCount_ = 0;
    QList<QImage> retired_;
    bool cleanupScheduled_ = false;
    std::function<bool()> producingFrames_;
    std::function<void(std::function<void()>)> afterNextFrame_;
    QThreadPool pool_;
};

}  // namespace quorvel
