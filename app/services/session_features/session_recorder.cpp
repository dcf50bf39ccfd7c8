#include "services/session_features/session_recorder.h"

#include "services/session_features/recorder_worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <QCoro/QCoroSignal>

namespace quorvel {
namespace {

// The worker's answer to stop, or none after the time-out. Settles once; lives on the UI thread
// and deletes itself once the waiting coroutine has resumed.
class StopOutcome : public QObject {
    Q_OBJECT
public:
    explicit StopOutcome(std::chrono::milliseconds timeout) {
        QTimer::singleShot(timeout, this, [this] { settle(std::nullopt); });
    }
    void settle(const std::optional<QString>& path) {
        if (done_) return;
        done_ = true;
        Q_EMIT settled(path);
    }

Q_SIGNALS:
    void settled(const std::optional<QString>& path);

private:
    bool done_ = false;
};

qint64 recorderClockMicros() {
    // Monotonic: a clock change during a recording must not tear its time line.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A worker thread left to finish a file on its own: deleted when it ends, and waited for when
// the application quits so the file is completed before the process goes.
void releaseToFinishAlone(std::unique_ptr<QThread> owned) {
    QThread* thread = owned.release();
    if (thread->isFinished()) {
        delete thread;
        return;
    }
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    if (auto* app = QCoreApplication::instance()) {
        QObject::connect(app, &QCoreApplication::aboutToQuit, thread,
                         [thread] { thread->wait(SessionRecorder::kStopTimeout.count()); });
    }
}

}  // namespace

SessionRecorder::SessionRecorder(QStringList nativeLibraryPaths, QObject* parent)
    : QObject(parent), nativeLibraryPaths_(std::move(nativeLibraryPaths)) {}

SessionRecorder::~SessionRecorder() {
    if (recording_) {
        stopDetached();
    } else {
        releaseThread();
    }
}

QString SessionRecorder::recordingsFolder() {
    QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (documents.isEmpty()) documents = QDir::homePath();
    return QDir(documents).filePath(QStringLiteral("QuorvelRecordings"));
}

QString SessionRecorder::newOutputPath(const QDateTime& now) {
    const QDir folder(recordingsFolder());
    QDir().mkpath(folder.path());
    const QString stem =
        QStringLiteral("session-") + now.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = folder.filePath(stem + QStringLiteral(".mp4"));
    // A second recording started within the same second must not overwrite the first.
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder.filePath(QStringLiteral("%1-%2.mp4").arg(stem).arg(n));
    return path;
}

bool SessionRecorder::start(const QString& path) {
    if (started_) return false;
    started_ = true;
    path_ = path;
    thread_ = std::make_unique<QThread>();
    thread_->setObjectName(QStringLiteral("quorvel-recorder"));
    auto* worker = new RecorderWorker(nativeLibraryPaths_);
    worker->moveToThread(thread_.get());
    connect(thread_.get(), &QThread::finished, worker, &QObject::deleteLater);
    connect(worker, &RecorderWorker::frameDone, this, [this] {
        if (inFlight_ > 0) --inFlight_;
        Q_EMIT frameHandled();
    });
    worker_ = worker;
    thread_->start();
    const int fps = kFramesPerSecond;
    QMetaObject::invokeMethod(worker, [worker, path, fps] { worker->begin(path, fps); });
    recording_ = true;
    return true;
}

void SessionRecorder::addFrame(const QImage& picture) {
    if (!recording_ || !worker_ || picture.isNull()) return;
    RecorderWorker* worker = worker_;
    const qint64 at = recorderClockMicros();
    ++inFlight_;
    ++handedOver_;
    // Moved along so that the worker holds the only reference on its side once it runs.
    QMetaObject::invokeMethod(
        worker, [worker, picture, at]() mutable { worker->frame(std::move(picture), at); });
}

QCoro::Task<std::optional<QString>> SessionRecorder::stop() {
    if (!recording_) co_return std::nullopt;
    recording_ = false;
    RecorderWorker* worker = worker_;
    if (!worker) {
        releaseThread();
        co_return std::nullopt;
    }
    auto* outcome = new StopOutcome(kStopTimeout);
    connect(worker, &RecorderWorker::stopped, outcome, [outcome](const QString& path) {
        outcome->settle(path.isEmpty() ? std::nullopt : std::optional<QString>(path));
    });
    QMetaObject::invokeMethod(worker, [worker] { worker->end(); });
    // The thread finishes by itself once the worker has answered (or, stuck, whenever it can).
    releaseThread();
    // settled fires once (StopOutcome guards it) and only after this await began: the worker's
    // answer comes back through the event loop.
    const std::optional<QString> path = co_await qCoro(outcome, &StopOutcome::settled);
    outcome->deleteLater();
    co_return std::optional<QString>(path);
}

void SessionRecorder::stopDetached() {
    if (recording_) {
        recording_ = false;
        if (RecorderWorker* worker = worker_)
            QMetaObject::invokeMethod(worker, [worker] { worker->end(); });
    }
    releaseThread();
}

void SessionRecorder::releaseThread() {
    worker_.clear();
    inFlight_ = 0;
    if (thread_) releaseToFinishAlone(std::move(thread_));
}

}  // namespace quorvel

#include "session_recorder.moc"
