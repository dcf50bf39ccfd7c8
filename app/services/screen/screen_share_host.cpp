#include "services/screen/screen_share_host.h"
#include "services/screen/frame_trace.h"

#include "services/native/native_library_loader.h"
#include "services/screen/bandwidth_monitor.h"
#include "services/screen/capture_worker.h"
#include "services/screen/frame_flow_control.h"
#include "services/screen/host_cursor_broadcaster.h"
#include "services/screen/media_link.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <QCoro/QCoroTimer>

namespace quorvel {

ScreenShareHost::ScreenShareHost(BandwidthMonitor* monitor, MediaLink* link,
                                 NativeLibraryLoader* cursorLoader, QObject* parent)
    : QObject(parent), monitor_(monitor), link_(link), cursorLoader_(cursorLoader), sender_(link) {
    flow_ = new FrameFlowControl(
        [this](int credits) { sendCommand(CaptureCommand::credits(credits, framesSeen_)); },
        [this] {
            sendCommand(CaptureCommand::credits(2));
            requestKeyframe();
        },
        link_, {}, this);
    videoSubscription_ =
        connect(link_, &MediaLink::textMessage, this, &ScreenShareHost::onVideoText);
}

ScreenShareHost::ScreenShareHost(BandwidthMonitor* monitor, WebRtcPeer* peer,
                                 NativeLibraryLoader* cursorLoader, QObject* parent)
    : ScreenShareHost(monitor, new PeerMediaLink(peer), cursorLoader, parent) {
    ownedLink_.reset(link_);
}

namespace {

// Capture threads of hosts that went away while their thread was still inside the capture
// library (see releaseThread). UI thread only.
QList<QPointer<QThread>>& lingeringCaptureThreads() {
    static QList<QPointer<QThread>> threads;
    return threads;
}

bool captureThreadLingers() {
    auto& threads = lingeringCaptureThreads();
    threads.removeIf([](const QPointer<QThread>& t) { return !t || t->isFinished(); });
    return !threads.isEmpty();
}

}  // namespace

ScreenShareHost::~ScreenShareHost() {
    cursor_.reset();
    if (thread_) {
        if (CaptureWorker* worker = worker_) {
            QMetaObject::invokeMethod(
                worker, [worker] { worker->command(CaptureCommand::stop()); },
                Qt::QueuedConnection);
        }
        thread_->quit();
        // Usually bounded by one capture call (at most the 1.5 s source probe). A start on a
        // portal desktop waits for the user's answer in the desktop's dialog, though, and the
        // session must not hang on it: past the bound the thread is left to finish on its own
        // (its worker owns everything it uses) and frees itself and the worker.
        thread_->wait(QDeadlineTimer(kStopWaitMs));
        releaseThread(thread_);
    }
    delete flow_;
    flow_ = nullptr;
}

void ScreenShareHost::sendCommand(const CaptureCommand& command) {
    CaptureWorker* worker = worker_;
    if (!worker) return;
    Q_EMIT commandSent(command);
    QMetaObject::invokeMethod(
        worker, [worker, command] { worker->command(command); }, Qt::QueuedConnection);
}

QCoro::Task<> ScreenShareHost::start(int monitor) {
    if (started_ || disposed_) co_return;
    // The capture library takes its capture calls from one thread at a time: a new worker waits
    // until an earlier host's thread, left inside a start that waits for a desktop's consent
    // dialog, has come out (the desktop bounds that wait).
    if (captureThreadLingers()) {
        QPointer<ScreenShareHost> self(this);
        while (captureThreadLingers()) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
            if (!self) co_return;
        }
        if (started_ || disposed_) co_return;
    }
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("quorvel-capture"));
    framesSeen_ = 0;  // counts are per worker
    auto* worker = new CaptureWorker;
    worker->moveToThread(thread_);
    worker_ = worker;
    connect(thread_, &QThread::started, worker, &CaptureWorker::begin);
    connect(thread_, &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &CaptureWorker::started, this, &ScreenShareHost::onSourceStarted,
            Qt::QueuedConnection);
    connect(worker, &CaptureWorker::failed, this, &ScreenShareHost::onStartFailed,
            Qt::QueuedConnection);
    connect(worker, &CaptureWorker::frame, this, &ScreenShareHost::onFrame, Qt::QueuedConnection);
    started_ = true;
    thread_->start();
    co_await awaitStart(monitor);
    makeCursorBroadcaster();
}

QCoro::Task<> ScreenShareHost::switchMonitor(int index) {
    if (!worker_) co_return;
    QPointer<ScreenShareHost> self(this);
    co_await awaitStart(index);
    // A host whose first start failed gets its pointer broadcast with the first source that
    // works.
    if (self) makeCursorBroadcaster();
}

QCoro::Task<> ScreenShareHost::awaitStart(int monitor) {
    // A start still waiting fails (its OneShot settles false when replaced), as does this one
    // when the host goes first.
    startResult_ = std::make_unique<OneShot<bool>>(false);
    OneShot<bool>& result = *startResult_;
    sendCommand(CaptureCommand::start(monitor));
    if (!worker_) result.settle(false);
    const bool ok = co_await result;
    if (!ok) throw ScreenCaptureError();
}

void ScreenShareHost::makeCursorBroadcaster() {
    if (cursor_ || !started_) return;
    try {
        NativeLibraryLoader* loader = cursorLoader_;
        if (!loader) {
            ownedCursorLoader_ = std::make_unique<NativeLibraryLoader>();
            loader = ownedCursorLoader_.get();
        }
        cursor_ = std::make_unique<HostCursorBroadcaster>(
            [self = QPointer<ScreenShareHost>(this)] { return self ? self->origin_ : QPoint(); },
            link_, *loader);
    } catch (const std::exception& e) {
        qWarning().noquote() << "Quorvel: no cursor broadcast:" << e.what();
    }
}

void ScreenShareHost::onSourceStarted(CaptureBackend backend, QPoint origin) {
    origin_ = origin;
    backend_ = backend;
    Q_EMIT sourceStarted(backend_, origin_);
    if (startResult_) startResult_->settle(true);
}

void ScreenShareHost::onStartFailed() {
    if (startResult_) {
        startResult_->settle(false);
    }
}

void ScreenShareHost::onFrame(const QByteArray& payload) {
    ++framesSeen_;
    if (!started_ || disposed_) return;
    try {
        sender_.send(payload);
        frame_trace::mark(frame_trace::Stage::sent);
    } catch (const std::exception&) {
        // The channel is gone (the session is ending): the frame is dropped. Its credit is
        // spent, and flow control never counted it.
        return;
    }
    flow_->onSent();
    if (monitor_) monitor_->recordSent(payload.size());
    Q_EMIT previewFrame(payload);
}

void ScreenShareHost::onVideoText(SessionChannel channel, const QString& text) {
    if (channel != SessionChannel::video) return;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (doc.isObject() && doc.object().contains(QStringLiteral("key"))) requestKeyframe();
}

void ScreenShareHost::requestKeyframe() {
    sendCommand(CaptureCommand::keyframe());
}

void ScreenShareHost::setQuality(int quality) {
    sendCommand(CaptureCommand::quality(std::clamp(quality, 10, 95)));
}

void ScreenShareHost::setMinFrameInterval(std::chrono::milliseconds interval) {
    sendCommand(CaptureCommand::interval(int(interval.count())));
}

QCoro::Task<> ScreenShareHost::stop() {
    if (!started_) co_return;
    started_ = false;
    QPointer<ScreenShareHost> self(this);
    cursor_.reset();
    sendCommand(CaptureCommand::stop());
    QThread* thread = thread_;
    thread_ = nullptr;
    worker_ = nullptr;
    if (startResult_) startResult_->settle(false);  // a start still waiting: the usual error
    thread->quit();
    // The worker finishes the capture call it is in (usually at most the source probe), then the
    // thread ends; the UI thread keeps running meanwhile. A start waiting for a desktop's
    // consent dialog is not waited for beyond the bound: the session's release goes on, and the
    // thread finishes on its own and frees itself and its worker.
    QElapsedTimer waited;
    waited.start();
    while (!thread->isFinished() && waited.elapsed() < kStopWaitMs)
        co_await QCoro::sleepFor(std::chrono::milliseconds(10));
    releaseThread(thread);
    Q_UNUSED(self);
}

void ScreenShareHost::releaseThread(QThread* thread) {
    if (thread->isFinished()) {
        delete thread;
        return;
    }
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (thread->isFinished()) {
        thread->deleteLater();  // it ended meanwhile
        return;
    }
    lingeringCaptureThreads().append(thread);
}

QCoro::Task<> ScreenShareHost::dispose() {
    if (disposed_) co_return;
    QPointer<ScreenShareHost> self(this);
    co_await stop();
    if (!self) co_return;
    disposed_ = true;
    disconnect(videoSubscription_);
    flow_->dispose();
}

}  // namespace quorvel
