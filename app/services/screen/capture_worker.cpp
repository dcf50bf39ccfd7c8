#include "services/screen/capture_worker.h"
#include "services/screen/frame_trace.h"

#include "services/native/native_library_loader.h"

#include <QDebug>
#include <QThread>

#include <turbojpeg.h>

namespace quorvel {

CaptureWorker::CaptureWorker() {
    loop_.setSingleShot(true);
    // Pacing is in whole milliseconds: a coarse timer's 5 % slack would cost frames.
    loop_.setTimerType(Qt::PreciseTimer);
    connect(&loop_, &QTimer::timeout, this, &CaptureWorker::step);
}

CaptureWorker::~CaptureWorker() {
    shutdownSource();
}

void CaptureWorker::begin() {
    clock_.start();
    lastInitAt_ = clock_.elapsed();
    try {
        loader_ = std::make_unique<NativeLibraryLoader>();
        capture_ = std::make_unique<ScreenCapture>(*loader_);
    } catch (const std::exception& e) {
        // Without the library a start can only fail; the host hears it as failed().
        qWarning().noquote() << "Quorvel: screen capture unavailable:" << e.what();
        capture_.reset();
    }
    schedule(0);
}

void CaptureWorker::shutdownSource() {
    if (capture_) capture_->shutdown();
}

void CaptureWorker::emitStarted() {
    Q_EMIT started(backend_, QPoint(capture_->originX(), capture_->originY()));
}

void CaptureWorker::command(const CaptureCommand& cmd) {
    if (stopped_) return;
    switch (cmd.kind) {
        case CaptureCommand::Kind::start:
            startOn(cmd.value);
            break;
        case CaptureCommand::Kind::quality:
            quality_ = cmd.value;
            break;
        case CaptureCommand::Kind::interval:
            intervalMs_ = cmd.value;
            break;
        case CaptureCommand::Kind::keyframe:
            keyframeWanted_ = true;
            lastJpeg_.reset();
            break;
        case CaptureCommand::Kind::credits:
            // The grant was computed from the frames the UI thread had seen; frames emitted
            // since are still on their way and will count against it there, so they count here
            // too. Without this, a grant that crosses a frame in flight lets a third frame out.
            credits_ = cmd.value;
            if (cmd.seen) credits_ -= int(emitted_ - *cmd.seen);
            if (running_ && credits_ > 0) schedule(0);
            break;
        case CaptureCommand::Kind::stop:
            running_ = false;
            stopped_ = true;
            loop_.stop();
            shutdownSource();
            QThread::currentThread()->quit();
            break;
    }
}

void CaptureWorker::startOn(int monitor) {
    running_ = false;
    ++generation_;
    shutdownSource();
    monitor_ = monitor;
    retryDuplication_ = false;
    backend_ = capture_ ? capture_->initWithFallback(monitor_) : CaptureBackend::none;
    keyframeWanted_ = true;
    lastJpeg_.reset();
    lastInitAt_ = clock_.elapsed();
    if (backend_ == CaptureBackend::none) {
        Q_EMIT failed();
    } else {
        emitStarted();
        running_ = true;
    }
    schedule(0);
}

void CaptureWorker::schedule(int delayMs) {
    if (stopped_) return;
    // A pending later wake-up is brought forward, never pushed back.
    if (loop_.isActive() && loop_.remainingTime() <= delayMs) return;
    loop_.start(std::max(0, delayMs));
}

void CaptureWorker::step() {
    if (stopped_) return;
    if (!running_) return schedule(50);
    if (credits_ <= 0) return;  // the next credits command wakes the loop
    const qint64 now = clock_.elapsed();
    const int minInterval =
        std::max(intervalMs_, backend_ == CaptureBackend::gdi ? kScreenCopyMinIntervalMs : 0);
    if (lastFrameAt_) {
        const qint64 due = minInterval - (now - *lastFrameAt_);
        if (due >= 1) return schedule(int(due));
    }

    if (retryDuplication_ && now - lastInitAt_ > kDuplicationRetryMs) {
        lastInitAt_ = now;
        shutdownSource();
        backend_ = capture_->initWithFallback(monitor_);
        keyframeWanted_ = true;
        lastJpeg_.reset();
        if (backend_ != CaptureBackend::none) emitStarted();
        retryDuplication_ = backend_ != CaptureBackend::dxgi;
        return schedule(0);
    }

    // Frames are paced start to start: the time spent capturing and encoding counts towards
    // the interval, so 33 ms gives 30 frames per second rather than 33 ms plus the encoding.
    const qint64 captureStart = clock_.elapsed();
    frame_trace::mark(frame_trace::Stage::captureStart);
    std::optional<QByteArray> payload = produce();
    if (!payload || !running_) {
        const CaptureStatus status = capture_->lastStatus();
        if (running_ &&
            (status == CaptureStatus::accessLost || status == CaptureStatus::notInitialized)) {
            // Lost source (display change, session switch): wait a moment for the desktop to
            // settle, then start again with the same fallback order. Commands that arrive
            // meanwhile are handled first.
            QTimer::singleShot(kLostSourceWaitMs, this, [this, generation = generation_] {
                if (stopped_ || !running_ || generation != generation_) return;
                reinitialise(true);
                schedule(0);
            });
            return;
        }
        if (backend_ == CaptureBackend::gdi) lastFrameAt_ = clock_.elapsed();
        return schedule(backend_ == CaptureBackend::gdi ? minInterval : 0);
    }

    // On cadence (started within a few ms of being due), the next frame is due one interval after
    // this one was due, so timer lateness does not add up; otherwise the cadence restarts here.
    if (lastFrameAt_ && captureStart - *lastFrameAt_ <= minInterval + kCadenceSlackMs)
        lastFrameAt_ = *lastFrameAt_ + minInterval;
    else
        lastFrameAt_ = captureStart;
    --credits_;
    ++emitted_;
    frame_trace::mark(frame_trace::Stage::captured);
    Q_EMIT frame(*payload);
    schedule(0);
}

void CaptureWorker::reinitialise(bool fromLostSource) {
    const CaptureBackend previous = backend_;
    shutdownSource();
    backend_ = capture_->initWithFallback(monitor_);
    keyframeWanted_ = true;
    lastJpeg_.reset();
    if (backend_ != CaptureBackend::none) emitStarted();
    if (fromLostSource)
        retryDuplication_ = previous == CaptureBackend::dxgi && backend_ != CaptureBackend::dxgi;
    lastInitAt_ = clock_.elapsed();
}

std::optional<QByteArray> CaptureWorker::produce() {
    if (capture_->hasDelta()) {
        auto packet = capture_->getFrameDelta(keyframeWanted_, quality_,
                                              std::chrono::milliseconds(keyframeWanted_ ? 0 : 100));
        if (packet) keyframeWanted_ = false;
        return packet;
    }
    std::optional<QByteArray> jpeg;
    if (capture_->hasJpeg()) {
        jpeg = capture_->getFrameJpeg(quality_);
    } else if (auto raw = capture_->getFrame(std::chrono::milliseconds(100))) {
        jpeg = encodePixels(*raw);
    }
    if (!jpeg) return std::nullopt;
    if (lastJpeg_ && !keyframeWanted_ && *lastJpeg_ == *jpeg) {
        // The same picture again: nothing to send until it changes or a keyframe is asked for.
        lastFrameAt_ = clock_.elapsed();
        return std::nullopt;
    }
    lastJpeg_ = *jpeg;
    keyframeWanted_ = false;
    return jpeg;
}

std::optional<QByteArray> CaptureWorker::encodePixels(const CapturedFrame& frame) {
    std::unique_ptr<void, decltype(&tjDestroy)> tj(tjInitCompress(), &tjDestroy);
    if (!tj) return std::nullopt;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int rc =
        tjCompress2(tj.get(), reinterpret_cast<const unsigned char*>(frame.pixels.data()),
                    frame.width, frame.width * 4, frame.height, TJPF_BGRA, &out, &size, TJSAMP_420,
                    std::clamp(quality_, 1, 100), TJFLAG_FASTDCT);
    std::unique_ptr<unsigned char, decltype(&tjFree)> owned(out, &tjFree);
    if (rc != 0 || !out) return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(out), qsizetype(size));
}

}  // namespace quorvel
