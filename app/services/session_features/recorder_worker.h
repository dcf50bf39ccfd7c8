// The recorder's worker: lives on the recorder's thread, owns the native recording, and talks
// to the UI thread only through queued calls and signals carrying values.
#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quorvel {

class NativeLibraryLoader;
class RecorderBinding;

class RecorderWorker : public QObject {
    Q_OBJECT
public:
    explicit RecorderWorker(QStringList nativeLibraryPaths);
    ~RecorderWorker() override;

    // All three run on the worker's thread.
    void begin(const QString& path, int fps);
    // `atMicros`: the recorder's clock when the picture arrived. The first frame written fixes
    // the recording's size and time zero; a frame the native recorder cannot start with is
    // skipped and the next one tries again.
    void frame(QImage picture, qint64 atMicros);
    // Finishes the file and reports "stopped"; the thread then ends.
    void end();

Q_SIGNALS:
    void frameDone();
    // The path when the file holds at least one frame and was completed, else empty.
    void stopped(const QString& path);

private:
    bool bind();

    QStringList nativeLibraryPaths_;
    std::unique_ptr<NativeLibraryLoader> loader_;
    std::unique_ptr<RecorderBinding> binding_;
    bool bindFailed_ = false;
    QString path_;
    int fps_ = 10;
    bool started_ = false;
    qint64 timeZero_ = 0;
    int written_ = 0;
};

}  // namespace quorvel
