#include "screens/qr_scanner_model.h"

#include <QCameraDevice>
#include <QMediaDevices>
#include <QVideoSink>

#include "platform/sanitizer_support.h"
#include "services/qr/qr_frame_decoder.h"

namespace quorvel {

QrScannerModel::QrScannerModel(QObject* parent)
    : QObject(parent), decoder_(std::make_unique<QrFrameDecoder>()) {
    connect(decoder_.get(), &QrFrameDecoder::detected, this, &QrScannerModel::detected);
    // A camera plugged in while the page is open is offered at once. Qt Multimedia sets up its
    // sound-server connection with its device list and keeps that connection's memory for good
    // when no sound server answers: not ours to free, so the leak check leaves it out.
    {
        const sanitizer::LibraryLeaksIgnored qtMultimediaSetUp;
        auto* devices = new QMediaDevices(this);
        connect(devices, &QMediaDevices::videoInputsChanged, this, &QrScannerModel::updateCameras);
        updateCameras();
    }
}

QrScannerModel::~QrScannerModel() = default;

void QrScannerModel::updateCameras() {
    const bool available = !QMediaDevices::videoInputs().isEmpty();
    if (available == cameraAvailable_) return;
    cameraAvailable_ = available;
    emit cameraAvailableChanged();
}

QVideoSink* QrScannerModel::videoSink() const {
    return decoder_->videoSink();
}

void QrScannerModel::setVideoSink(QVideoSink* sink) {
    if (decoder_->videoSink() == sink) return;
    decoder_->setVideoSink(sink);
    emit videoSinkChanged();
}

bool QrScannerModel::done() const {
    return decoder_->done();
}

}  // namespace quorvel
