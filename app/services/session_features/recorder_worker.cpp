#include "services/session_features/recorder_worker.h"

#include "services/native/native_library_loader.h"
#include "services/native/recorder_binding.h"
#include "services/session_features/recording_frames.h"

#include <QLoggingCategory>
#include <QThread>

namespace quorvel {

Q_LOGGING_CATEGORY(lcRecorder, "quorvel.recorder")

RecorderWorker::RecorderWorker(QStringList nativeLibraryPaths)
    : nativeLibraryPaths_(std::move(nativeLibraryPaths)) {}

RecorderWorker::~RecorderWorker() {
    // A worker torn down before end() (its thread was stopped under it) still completes the
    // file: what was written is kept.
    if (started_ && binding_) binding_->stop();
}

bool RecorderWorker::bind() {
    if (binding_) return true;
    if (bindFailed_) return false;
    try {
        loader_ = nativeLibraryPaths_.isEmpty()
                      ? std::make_unique<NativeLibraryLoader>()
                      : std::make_unique<NativeLibraryLoader>(nativeLibraryPaths_);
        binding_ = std::make_unique<RecorderBinding>(*loader_);
        return true;
    } catch (const NativeLibraryError& e) {
        qCWarning(lcRecorder) << "no video recorder:" << e.message();
        bindFailed_ = true;
        return false;
    }
}

void RecorderWorker::begin(const QString& path, int fps) {
    path_ = path;
    fps_ = fps > 0 ? fps : 10;
}

void RecorderWorker::frame(QImage picture, qint64 atMicros) {
    QImage frame = recordingFrameFrom(picture);
    // The UI thread may paint into its picture while this one still shares it, which makes it
    // copy the whole picture there. Let go of it as soon as possible: before encoding.
    if (!frame.isNull() && frame.constBits() == picture.constBits()) frame = frame.copy();
    picture = QImage();
    if (!frame.isNull() && bind()) {
        if (!started_ && binding_->start(path_, frame.width(), frame.height(), fps_)) {
            started_ = true;
            timeZero_ = atMicros;
        }
        if (started_ && binding_->writeFrame(frame, (atMicros - timeZero_) * 10)) ++written_;
    }
    Q_EMIT frameDone();
}

void RecorderWorker::end() {
    const bool finished = started_ && binding_->stop();
    started_ = false;
    const bool usable = finished && written_ > 0;
    if (!usable) qCWarning(lcRecorder) << "nothing usable recorded into" << path_;
    Q_EMIT stopped(usable ? path_ : QString());
    QThread::currentThread()->quit();
}

}  // namespace quorvel
