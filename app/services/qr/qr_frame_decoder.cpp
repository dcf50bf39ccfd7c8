/*
 * Finds a QR code in a frame by handing zxing a view straight onto the frame's luminance or 32-bit
 * RGB plane when the pixel format allows it, and otherwise going through a QImage converted to
 * 8-bit grey. The decoder object keeps at most one frame in flight and one waiting: submit()
 * overwrites the waiting slot, pump() posts that frame to the worker's thread, and onDecoded()
 * clears the busy flag and pumps again until a text is found. After that, done_ stops all further
 * work. The worker has no parent and is deleted on its own thread once that thread finishes.
 */
#include "services/qr/qr_frame_decoder.h"

#include <QVideoSink>
// Results as UTF-8 text (this zxing-cpp release still defaults to wide strings).
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <vector>

namespace quorvel {

namespace {

// Restricted to QR, with try-harder and rotation for a slower but more thorough search; an invalid
// result and an empty text both count as no code.
std::optional<QString> decodeView(const ZXing::ImageView& view) {
    ZXing::DecodeHints hints;
    hints.setFormats(ZXing::BarcodeFormat::QRCode);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid()) return std::nullopt;
    const std::string text = result.text();
    if (text.empty()) return std::nullopt;
    return QString::fromStdString(text);
}

// The zxing pixel layout of a 32-bit RGB frame format, in memory byte order.
std::optional<ZXing::ImageFormat> rgbLayout(QVideoFrameFormat::PixelFormat format) {
    using F = QVideoFrameFormat;
    switch (format) {
        case F::Format_ARGB8888:
        case F::Format_ARGB8888_Premultiplied:
        case F::Format_XRGB8888:
            return ZXing::ImageFormat::XRGB;
        case F::Format_BGRA8888:
        case F::Format_BGRA8888_Premultiplied:
        case F::Format_BGRX8888:
            return ZXing::ImageFormat::BGRX;
        case F::Format_ABGR8888:
        case F::Format_XBGR8888:
            return ZXing::ImageFormat::XBGR;
        case F::Format_RGBA8888:
        case F::Format_RGBX8888:
            return ZXing::ImageFormat::RGBX;
        default:
            return std::nullopt;
    }
}

// True for the planar and semi-planar YUV formats and Y8, whose plane 0 is a full-size 8-bit luma
// plane that can be read as a grey image. The AYUV formats appear in the switch but return false,
// since their plane 0 interleaves alpha and chroma with luma.
bool lumaFirstPlane(QVideoFrameFormat::PixelFormat format) {
    using F = QVideoFrameFormat;
    switch (format) {
        case F::Format_NV12:
        case F::Format_NV21:
        case F::Format_YUV420P:
        case F::Format_YUV422P:
        case F::Format_YV12:
        case F::Format_IMC1:
        case F::Format_IMC2:
        case F::Format_IMC3:
        case F::Format_IMC4:
        case F::Format_Y8:
        case F::Format_AYUV:
        case F::Format_AYUV_Premultiplied:
            return format != F::Format_AYUV && format != F::Format_AYUV_Premultiplied;
        default:
            return false;
    }
}

}  // namespace

std::optional<QString> QrFrameDecoder::decodeImage(const QImage& image) {
    if (image.isNull()) return std::nullopt;
    // bytesPerLine is passed because rows may be padded beyond width bytes.
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    return decodeView(ZXing::ImageView(grey.constBits(), grey.width(), grey.height(),
                                       ZXing::ImageFormat::Lum, int(grey.bytesPerLine())));
}

std::optional<QString> QrFrameDecoder::decodeFrame(const QVideoFrame& input) {
    if (!input.isValid()) return std::nullopt;
    // map() is not const, so a copy of the frame handle is mapped instead of the input.
    QVideoFrame frame = input;
    const auto format = frame.pixelFormat();
    const int width = frame.width();
    const int height = frame.height();
    if (width <= 0 || height <= 0) return std::nullopt;

    const auto layout = rgbLayout(format);
    const bool luma = lumaFirstPlane(format);
    const bool packedYuv =
        format == QVideoFrameFormat::Format_YUYV || format == QVideoFrameFormat::Format_UYVY;
    if (layout || luma || packedYuv) {
        if (!frame.map(QVideoFrame::ReadOnly)) return std::nullopt;
        std::optional<QString> text;
        const uchar* bits = frame.bits(0);
        const int stride = frame.bytesPerLine(0);
        // If plane 0 maps with no pointer, the result is no text, and the QImage path is not
        // tried.
        if (bits && layout) {
            text = decodeView(ZXing::ImageView(bits, width, height, *layout, stride));
        } else if (bits && luma) {
            text =
                decodeView(ZXing::ImageView(bits, width, height, ZXing::ImageFormat::Lum, stride));
        } else if (bits && packedYuv) {
            // Luminance is every other byte: the first of each pair for YUYV, the second for UYVY.
            const int offset = format == QVideoFrameFormat::Format_UYVY ? 1 : 0;
            text = decodeView(
                ZXing::ImageView(bits + offset, width, height, ZXing::ImageFormat::Lum, stride, 2));
        }
        // Unmapped on every mapped path before returning, including when no text was found.
        frame.unmap();
        return text;
    }
    // Anything else (GPU textures, rarer layouts): Qt's own conversion.
    return decodeImage(frame.toImage());
}

void QrFrameWorker::decode(quint64 serial, const QVideoFrame& frame) {
    emit decoded(serial, QrFrameDecoder::decodeFrame(frame));
}

// worker_ is created without a parent so that it can move to thread_; the finished connection
// deletes it there once the destructor quits the thread.
QrFrameDecoder::QrFrameDecoder(QObject* parent) : QObject(parent), worker_(new QrFrameWorker) {
    thread_.setObjectName(QStringLiteral("quorvel-qr"));
    worker_->moveToThread(&thread_);
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    // Queued, so onDecoded always runs on this object's thread, never on the worker's.
    connect(worker_, &QrFrameWorker::decoded, this, &QrFrameDecoder::onDecoded,
            Qt::QueuedConnection);
    thread_.start();
}

// Detaching first stops new frames from arriving; wait() blocks until any decode in progress
// returns.
QrFrameDecoder::~QrFrameDecoder() {
    setVideoSink(nullptr);
    thread_.quit();
    thread_.wait();
}

void QrFrameDecoder::setVideoSink(QVideoSink* sink) {
    if (sink_ == sink) return;
    disconnect(sinkConnection_);
    sink_ = sink;
    if (sink) {
        sinkConnection_ =
            connect(sink, &QVideoSink::videoFrameChanged, this, &QrFrameDecoder::submit);
    }
}

void QrFrameDecoder::submit(const QVideoFrame& frame) {
    if (done_ || !frame.isValid()) return;
    // Replaces any frame already waiting, so only the newest one is decoded next.
    waiting_ = frame;
    pump();
}

void QrFrameDecoder::pump() {
    // The busy flag keeps a single frame at the worker at a time; the next pump comes from
    // onDecoded.
    if (busy_ || done_ || !waiting_) return;
    busy_ = true;
    ++submitted_;
    const QVideoFrame frame = *waiting_;
    waiting_.reset();
    const quint64 serial = ++serial_;
    // The frame is captured by value into the lambda; the serial travels there and back but
    // onDecoded ignores it.
    QMetaObject::invokeMethod(
        worker_, [worker = worker_, serial, frame] { worker->decode(serial, frame); },
        Qt::QueuedConnection);
}

// The busy flag and counters are updated even after done_, so a decode that was already in flight
// when the code was found still counts in framesDecoded().
void QrFrameDecoder::onDecoded(quint64, const std::optional<QString>& text) {
    busy_ = false;
    ++decoded_;
    emit frameDecoded();
    if (done_) return;
    // The first text wins: done_ blocks submit() and pump(), and the waiting frame is discarded.
    if (text) {
        done_ = true;
        waiting_.reset();
        emit detected(*text);
        return;
    }
    pump();
}

}  // namespace quorvel
