// QR pictures for tests: the host screen's own QR item painted to an image, that image as a
// camera would see it, and camera frames in the usual pixel formats.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <algorithm>
#include <cstring>

#include "screens/qr_code_item.h"

namespace quorvel::test {

// What the host screen shows: the item painted at the given size.
inline QImage hostQr(const QString& text, int side) {
    QrCodeItem item;
    item.setText(text);
    item.setSize(QSizeF(side, side));
    QImage image(side, side, QImage::Format_RGB32);
    QPainter painter(&image);
    item.paint(&painter);
    return image;
}

// The code on a grey desk, turned and scaled, as a camera might see it.
inline QImage photographed(const QImage& qr, QSize frame, double angle, double scale,
                           QPointF centre) {
    QImage out(frame, QImage::Format_RGB32);
    out.fill(QColor(0x6d, 0x6a, 0x64));
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.translate(centre);
    p.rotate(angle);
    p.scale(scale, scale);
    p.drawImage(QPointF(-qr.width() / 2.0, -qr.height() / 2.0), qr);
    return out;
}

inline QImage noisy(QImage image, double fraction, int amplitude, quint32 seed) {
    QRandomGenerator rng(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (rng.generateDouble() >= fraction) continue;
            const int d = rng.bounded(-amplitude, amplitude + 1);
            const int g = std::clamp(qGray(line[x]) + d, 0, 255);
            line[x] = qRgb(g, g, g);
        }
    }
    return image;
}

// A camera frame of the picture in the given pixel format (even sizes for the YUV formats).
inline QVideoFrame frameOf(const QImage& picture, QVideoFrameFormat::PixelFormat format) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB32);
    const int w = rgb.width() & ~1;
    const int h = rgb.height() & ~1;
    QVideoFrame frame(QVideoFrameFormat(QSize(w, h), format));
    if (!frame.map(QVideoFrame::WriteOnly)) return {};
    auto luma = [&](int x, int y) { return uchar(qGray(rgb.pixel(x, y))); };
    switch (format) {
        case QVideoFrameFormat::Format_BGRA8888:
        case QVideoFrameFormat::Format_BGRX8888:
            // On little-endian machines QImage's RGB32 is B, G, R, X in memory.
            for (int y = 0; y < h; ++y)
                std::memcpy(frame.bits(0) + y * frame.bytesPerLine(0), rgb.constScanLine(y),
                            size_t(w) * 4);
            break;
        case QVideoFrameFormat::Format_NV12:
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    frame.bits(0)[y * frame.bytesPerLine(0) + x] = luma(x, y);
            for (int y = 0; y < h / 2; ++y)
                std::memset(frame.bits(1) + y * frame.bytesPerLine(1), 128, size_t(w));
            break;
        case QVideoFrameFormat::Format_YUYV:
            for (int y = 0; y < h; ++y) {
                uchar* line = frame.bits(0) + y * frame.bytesPerLine(0);
                for (int x = 0; x < w; ++x) {
                    line[2 * x] = luma(x, y);
                    line[2 * x + 1] = 128;
                }
            }
            break;
        default:
            ADD_FAILURE() << "format not made by this test";
    }
    frame.unmap();
    return frame;
}

}  // namespace quorvel::test
