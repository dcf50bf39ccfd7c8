// Finds a QR code in camera frames. Frames are decoded on a worker thread of their own
// ("quorvel-qr"), one at a time: a frame that arrives while one is being decoded replaces any
// frame still waiting, so a slow decode never builds a queue behind the camera. The first
// decoded text is reported once (later frames are ignored).
//
// Threads: the decoder object lives on the UI thread; decodeFrame()/decodeImage() are pure and
// run on the worker (tests call them anywhere).
#pragma once

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QVideoFrame>
#include <optional>

class QVideoSink;

namespace quorvel {

class QrFrameWorker;

class QrFrameDecoder : public QObject {
    Q_OBJECT
public:
    explicit QrFrameDecoder(QObject* parent = nullptr);
    ~QrFrameDecoder() override;

    // Takes the frames the sink shows (a camera's, or any other producer's). Null detaches.
    void setVideoSink(QVideoSink* sink);
    QVideoSink* videoSink() const { return sink_; }
    // Queues one frame for the worker.
    void submit(const QVideoFrame& frame);
    bool done() const { return done_; }
    // Frames handed to the worker so far, and those decoded (tests and diagnostics).
    int framesSubmitted() const { return submitted_; }
    int framesDecoded() const { return decoded_; }

    // The text of the first QR code found in the frame, or none. Reads the frame's luminance
    // straight from its planes for the usual camera formats (YUV and 32-bit RGB).
    static std::optional<QString> decodeFrame(const QVideoFrame& frame);
    static std::optional<QString> decodeImage(const QImage& image);

signals:
    // Once, with the text of the first code found.
    void detected(const QString& text);
    void frameDecoded();

private:
    void onDecoded(quint64 serial, const std::optional<QString>& text);
    void pump();

    QThread thread_;
    QrFrameWorker* worker_;  // lives on thread_, deleted when it finishes
    QPointer<QVideoSink> sink_;
    QMetaObject::Connection sinkConnection_;
    std::optional<QVideoFrame> waiting_;
    bool busy_ = false;
    bool done_ = false;
    quint64 serial_ = 0;
    int submitted_ = 0;
    int decoded_ = 0;
};

// Decodes on the worker thread; only QrFrameDecoder uses it.
class QrFrameWorker : public QObject {
    Q_OBJECT
public slots:
    void decode(quint64 serial, const QVideoFrame& frame);
signals:
    void decoded(quint64 serial, const std::optional<QString>& text);
};

}  // namespace quorvel
