// Records a session's pictures into an MP4 file. The encoding runs on a worker thread of its
// own with its own handle on the native library, so the UI thread only hands over pictures
// (shared, not copied) and never waits for the encoder.
//
// Threads: every member is called on the UI thread.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QThread>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace quorvel {

class RecorderWorker;

class SessionRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr int kFramesPerSecond = 10;
    // How long stop() waits for the worker to finish the file.
    static constexpr std::chrono::milliseconds kStopTimeout{15'000};

    // nativeLibraryPaths: where the worker looks for quorvel_native (empty: the default places).
    explicit SessionRecorder(QStringList nativeLibraryPaths = {}, QObject* parent = nullptr);
    // Still recording: the worker is told to finish the file and does so on its own.
    ~SessionRecorder() override;

    // The user's documents folder, subfolder "QuorvelRecordings" (created when missing), file
    // "session-YYYYMMDD-HHMMSS.mp4" from the local clock ("...-2.mp4" and so
    // on when that file exists already).
    static QString newOutputPath(const QDateTime& now = QDateTime::currentDateTime());
    static QString recordingsFolder();

    // Starts the worker for `path`. The file is created when the first frame arrives; its size
    // is that frame's. False when already started once.
    bool start(const QString& path);
    bool isRecording() const { return recording_; }
    // True while the worker still works on the last picture handed over.
    bool isBusy() const { return inFlight_ > 0; }
    // Hands `picture` to the worker, stamped with the time of arrival. Scaling (recordingFrameFrom)
    // and encoding happen there. Ignored unless recording.
    void addFrame(const QImage& picture);
    // Frames handed over since start (tests).
    int framesHandedOver() const { return handedOver_; }
    // Finishes the file: its path, or none when nothing usable was recorded or the worker did
    // not answer within kStopTimeout. The recorder may be gone when this completes.
    QCoro::Task<std::optional<QString>> stop();
    // Finishes the file without waiting for the outcome (a closing session screen).
    void stopDetached();

Q_SIGNALS:
    // The worker finished the picture last handed over.
    void frameHandled();

private:
    void releaseThread();

    QStringList nativeLibraryPaths_;
    std::unique_ptr<QThread> thread_;
    QPointer<RecorderWorker> worker_;
    QString path_;
    bool recording_ = false;
    bool started_ = false;
    int inFlight_ = 0;
    int handedOver_ = 0;
};

}  // namespace quorvel
