#include "services/screen/frame_compositor.h"
#include "services/screen/frame_trace.h"

#include "models/frame_packet.h"
#include "services/screen/steady_clock.h"

#include <QPointer>
#include <QTimer>

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace quorvel {

namespace {

// One decompressor per pool thread, made on first use and kept for the thread's life. A failed
// read leaves TurboJPEG's decompressor half-way through a header, and every later picture on it
// fails too: after a failure the thread starts again with a fresh one.
struct ThreadDecompressor {
    tjhandle handle = nullptr;
    ~ThreadDecompressor() { discard(); }
    tjhandle get() {
        if (!handle) handle = tjInitDecompress();
        return handle;
    }
    void discard() {
        if (handle) tjDestroy(handle);
        handle = nullptr;
    }
};

// Null image when the bytes are not a decodable JPEG, or when its header declares more than
// maxWidth x maxHeight pixels: the header is read before anything is allocated, so a few hostile
// bytes cannot ask for gigabytes.
QImage decodeJpeg(QByteArrayView jpeg, int maxWidth, int maxHeight) {
    thread_local ThreadDecompressor decompressor;
    tjhandle tj = decompressor.get();
    if (!tj || jpeg.isEmpty()) return {};
    int w = 0, h = 0, subsamp = 0, colorspace = 0;
    auto* data = reinterpret_cast<const unsigned char*>(jpeg.data());
    if (tjDecompressHeader3(tj, data, (unsigned long)jpeg.size(), &w, &h, &subsamp, &colorspace) !=
        0) {
        decompressor.discard();
        return {};
    }
    if (w <= 0 || h <= 0 || w > maxWidth || h > maxHeight) return {};
    QImage image(w, h, QImage::Format_RGB32);  // B G R X in memory on little-endian hosts
    if (image.isNull()) return {};
    if (tjDecompress2(tj, data, (unsigned long)jpeg.size(), image.bits(), w,
                      int(image.bytesPerLine()), h, TJPF_BGRX, TJFLAG_FASTDCT) != 0) {
        // A warning (for example extraneous bytes) still leaves a full picture.
        if (tjGetErrorCode(tj) != TJERR_WARNING) {
            decompressor.discard();
            return {};
        }
    }
    return image;
}

// Replaces the pixels under `src` placed at (x, y), clipped to `dst` (and to `clip` when given):
// no blending, no filtering.
void blit(QImage& dst, const QImage& src, int x, int y, const QRect& clip = {}) {
    QRect target = QRect(x, y, src.width(), src.height()).intersected(dst.rect());
    if (!clip.isNull()) target = target.intersected(clip);
    if (target.isEmpty()) return;
    const int sx = target.x() - x;
    const int sy = target.y() - y;
    const size_t rowBytes = size_t(target.width()) * 4;
    for (int row = 0; row < target.height(); ++row) {
        std::memcpy(dst.scanLine(target.y() + row) + size_t(target.x()) * 4,
                    src.constScanLine(sy + row) + size_t(sx) * 4, rowBytes);
    }
}

}  // namespace

struct FrameCompositor::Batch {
    QList<QByteArray> payloads;  // keeps the bytes the rectangles point into
    int payloadCount = 0;
    QList<FramePacket> packets;
    struct Job {
        int x, y;
        int maxWidth, maxHeight;  // what the packet allows this rectangle to cover
        QByteArrayView jpeg;
        QImage image;
        bool covered = false;  // later rectangles of the batch paint over all of it
    };
    std::vector<Job> jobs;
    std::atomic<int> remaining{0};
};

FrameCompositor::FrameCompositor(RequestKeyframe requestKeyframe, OnApplied onApplied,
                                 bool skipHidden, Clock clock, QObject* parent)
    : QObject(parent),
      skipWhileHidden(skipHidden),
      requestKeyframe_(std::move(requestKeyframe)),
      onApplied_(std::move(onApplied)),
      clock_(clock ? std::move(clock) : Clock(steadyMs)) {
    pool_.setObjectName(QStringLiteral("quorvel-jpeg-decode"));
    pool_.setMaxThreadCount(std::max(2, QThread::idealThreadCount()));
}

FrameCompositor::~FrameCompositor() {
    dispose();
    pool_.waitForDone();
}

void FrameCompositor::setPresentationHooks(
    std::function<bool()> producingFrames,
    std::function<void(std::function<void()>)> afterNextFrame) {
    producingFrames_ = std::move(producingFrames);
    afterNextFrame_ = std::move(afterNextFrame);
}

void FrameCompositor::onPayload(const QByteArray& payload) {
    if (disposed_) return;
    queue_.append(payload);
    if (!draining_) drain();
}

void FrameCompositor::drain() {
    if (disposed_ || queue_.isEmpty()) {
        draining_ = false;
        return;
    }
    draining_ = true;
    if (minBatchGapMs_ > 0) {
        const qint64 now = clock_();
        const qint64 wait = lastBatchAt_ ? *lastBatchAt_ + minBatchGapMs_ - now : 0;
        if (wait > 0) {
            // Still "draining": payloads arriving meanwhile queue up for this batch.
            if (!gapTimerPending_) {
                gapTimerPending_ = true;
                QTimer::singleShot(int(wait), this, [this] {
                    gapTimerPending_ = false;
                    lastBatchAt_.reset();  // waited: this batch starts now
                    drain();
                });
            }
            return;
        }
        lastBatchAt_ = now;
    }
    startBatch();
}

void FrameCompositor::requestKeyframeLimited() {
    const qint64 now = clock_();
    if (lastKeyframeRequest_ && now - *lastKeyframeRequest_ <= kKeyframeRequestGapMs) return;
    lastKeyframeRequest_ = now;
    if (requestKeyframe_) requestKeyframe_();
}

void FrameCompositor::startBatch() {
    auto batch = std::make_shared<Batch>();
    batch->payloads = std::move(queue_);
    queue_.clear();
    batch->payloadCount = int(batch->payloads.size());

    // A payload that does not parse leaves the picture without its changes; only a keyframe
    // later in the same batch makes up for it.
    bool lostSinceKey = false;
    for (const QByteArray& payload : std::as_const(batch->payloads)) {
        auto packet = FramePacket::parse(payload);
        if (!packet) {
            lostSinceKey = true;
            continue;
        }
        // A keyframe makes everything before it in the batch irrelevant.
        if (packet->key) {
            batch->packets.clear();
            lostSinceKey = false;
        }
        batch->packets.append(std::move(*packet));
    }
    const int count = batch->payloadCount;
    if (skipWhileHidden && !producing()) {
        if (!batch->packets.isEmpty() || lostSinceKey) needKeyframe_ = true;
        return endBatch(count);
    }
    if (lostSinceKey) requestKeyframeLimited();
    if (batch->packets.isEmpty()) return endBatch(count);
    const FramePacket& first = batch->packets.front();
    if (needKeyframe_) {
        if (!first.key) {
            requestKeyframeLimited();
            return endBatch(count);
        }
        needKeyframe_ = false;
    }
    const bool continues =
        !current_.isNull() && current_.width() == first.width && current_.height() == first.height;
    if (!first.key && !continues) {
        requestKeyframeLimited();
        return endBatch(count);
    }

    // Each packet covers at most its frame; a batch of more frames than an honest host can have
    // in flight is not decoded (what it would allocate grows with every queued payload).
    qint64 area = 0;
    qint64 largestFrame = 0;
    for (const FramePacket& packet : std::as_const(batch->packets)) {
        largestFrame = std::max(largestFrame, qint64(packet.width) * packet.height);
        // A bare JPEG declares no size: it may be as large as any frame (and is a batch's only
        // one). A delta's rectangle holds a JPEG of at most its declared size.
        const bool bare = packet.width == 0;
        for (const FrameRect& rect : packet.rects) {
            area += qint64(rect.w) * rect.h;
            const int maxWidth = bare ? FramePacket::kMaxSide : rect.w;
            const int maxHeight = bare ? FramePacket::kMaxSide : rect.h;
            batch->jobs.push_back(
                Batch::Job{rect.x, rect.y, maxWidth, maxHeight, rect.jpeg, {}, false});
        }
    }
    if (area > kMaxFramesPerBatch * largestFrame) {
        requestKeyframeLimited();
        return endBatch(count);
    }
    // Packets without rectangles (legal, if pointless) leave nothing to decode or paint.
    if (batch->jobs.empty()) return endBatch(count);

    // A batch that caught up several pictures of a changing area (scrolling, a video) would
    // paint the same pixels several times: rectangles that later ones cover entirely are not
    // decoded at all. A rectangle covers what it declares (a bare JPEG declares nothing).
    QRegion later;
    int toDecode = 0;
    for (auto it = batch->jobs.rbegin(); it != batch->jobs.rend(); ++it) {
        const bool declared = it->maxWidth != FramePacket::kMaxSide;
        const QRect area(it->x, it->y, it->maxWidth, it->maxHeight);
        it->covered = declared && later.contains(area) && QRegion(area).subtracted(later).isEmpty();
        if (declared && !it->covered) later += area;
        if (!it->covered) ++toDecode;
    }
    frame_trace::mark(frame_trace::Stage::decodeStart);
    batch->remaining = toDecode;
    QPointer<FrameCompositor> self(this);
    for (size_t i = 0; i < batch->jobs.size(); ++i) {
        if (batch->jobs[i].covered) continue;
        pool_.start([batch, i, self] {
            Batch::Job& job = batch->jobs[i];
            job.image = decodeJpeg(job.jpeg, job.maxWidth, job.maxHeight);
            if (batch->remaining.fetch_sub(1) == 1) {
                QMetaObject::invokeMethod(
                    self.data(),
                    [self, batch] {
                        if (self) self->finishBatch(batch);
                    },
                    Qt::QueuedConnection);
            }
        });
    }
}

void FrameCompositor::finishBatch(std::shared_ptr<Batch> batch) {
    const int count = batch->payloadCount;
    bool anyFailed = false;
    int decoded = 0;
    for (const auto& job : batch->jobs) {
        if (job.covered) continue;
        if (job.image.isNull())
            anyFailed = true;
        else
            ++decoded;
    }
    if (anyFailed) requestKeyframeLimited();
    if (disposed_ || decoded == 0) return endBatch(count);

    const FramePacket& first = batch->packets.front();
    const FramePacket& last = batch->packets.back();
    QSize size(last.width, last.height);
    if (size.isEmpty()) {
        for (auto it = batch->jobs.rbegin(); it != batch->jobs.rend(); ++it) {
            if (!it->image.isNull()) {
                size = it->image.size();
                break;
            }
        }
    }
    // Deltas paint into the current picture: whoever shows it copies the changed tiles while
    // this thread waits, so nothing else holds its pixels and no copy of the whole frame is made.
    const bool inPlace = !first.key && current_.size() == size;
    const bool keepHeld = !held_.isEmpty() && current_.size() == size;
    QImage next;
    QRegion changed;
    if (!inPlace) {
        next = keepHeld ? current_.copy() : QImage(size, QImage::Format_RGB32);
        if (!keepHeld) next.fill(Qt::black);
        changed = QRegion(next.rect());
        if (keepHeld) changed -= held_;
    }
    QImage& target = inPlace ? current_ : next;
    for (const auto& job : batch->jobs) {
        if (job.image.isNull()) continue;
        const QRect placed =
            QRect(job.x, job.y, job.image.width(), job.image.height()).intersected(target.rect());
        if (!keepHeld) {
            blit(target, job.image, job.x, job.y);
            changed += placed;
            continue;
        }
        const QRegion visible = QRegion(placed) - held_;
        for (const QRect& part : visible) blit(target, job.image, job.x, job.y, part);
        changed += visible;
    }
    batch->jobs.clear();
    frame_trace::mark(frame_trace::Stage::composited);

    if (inPlace) {
        if (!changed.isEmpty()) {
            ++appliedCount_;
            Q_EMIT imageChanged(changed);
        }
        return endBatch(count);
    }
    ++appliedCount_;
    QImage previous = std::move(current_);
    current_ = std::move(next);
    Q_EMIT imageChanged(changed);
    if (!previous.isNull()) retire(std::move(previous));
    endBatch(count);
}

void FrameCompositor::endBatch(int payloads) {
    if (onApplied_)
        for (int i = 0; i < payloads; ++i) onApplied_();
    drain();
}

void FrameCompositor::retire(QImage image) {
    if (!producing()) {
        retired_.clear();
        return;  // `image` is released here
    }
    if (!afterNextFrame_) retired_.clear();  // no paint hook: released by the next batch
    retired_.append(std::move(image));
    while (retired_.size() > kMaxRetired) retired_.removeFirst();
    if (!afterNextFrame_) return;
    if (cleanupScheduled_) return;
    cleanupScheduled_ = true;
    QPointer<FrameCompositor> self(this);
    afterNextFrame_([self] {
        if (!self) return;
        self->cleanupScheduled_ = false;
        self->retired_.clear();
    });
}

void FrameCompositor::setHeldRegion(const QRegion& region) {
    if (region == held_) return;
    held_ = region;
    // What the old region kept is stale now; a fresh picture replaces it.
    if (!current_.isNull()) requestKeyframeLimited();
}

void FrameCompositor::dispose() {
    if (disposed_) return;
    disposed_ = true;
    queue_.clear();
    current_ = QImage();
    Q_EMIT imageChanged(QRegion());
    retired_.clear();
}

}  // namespace quorvel
