// The QR scan page's logic: whether there is a camera, and the text of the first QR code seen
// in the frames of the page's video output (decoded off the UI thread). The page closes with
// that text once; later detections are ignored.
//
// Threads: UI thread only.
#pragma once

#include <qqmlintegration.h>
#include <QObject>
#include <memory>

class QVideoSink;

namespace quorvel {

class QrFrameDecoder;

class QrScannerModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE(<QVideoSink>)
    Q_PROPERTY(bool cameraAvailable READ cameraAvailable NOTIFY cameraAvailableChanged)
    // The sink of the page's VideoOutput: its frames are scanned.
    Q_PROPERTY(QVideoSink* videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
    Q_PROPERTY(bool done READ done NOTIFY detected)

public:
    explicit QrScannerModel(QObject* parent = nullptr);
    ~QrScannerModel() override;

    bool cameraAvailable() const { return cameraAvailable_; }
    QVideoSink* videoSink() const;
    void setVideoSink(QVideoSink* sink);
    bool done() const;
    QrFrameDecoder* decoder() const { return decoder_.get(); }

signals:
    void cameraAvailableChanged();
    void videoSinkChanged();
    // Once, with the first text read.
    void detected(const QString& text);

private:
    void updateCameras();

    std::unique_ptr<QrFrameDecoder> decoder_;
    bool cameraAvailable_ = false;
};

}  // namespace quorvel
