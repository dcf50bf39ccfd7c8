// QR codes made by the host screen's own QR item, photographed badly (scaled, rotated, noisy,
// small in a large picture), delivered as camera frames in the usual camera pixel formats
// through a video sink into the scanner's decoder: the same road the camera's frames take.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <QVideoFrame>
#include <QVideoFrameFormat>
#include <QVideoSink>
#include <cstring>
#include <functional>

#include "app/screens/settings/qr_test_images.h"
#include "screens/qr_scanner_model.h"
#include "services/qr/qr_frame_decoder.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

constexpr int kDeadline = 10'000;

// Shows one frame on a sink the scanner watches and waits for the decoder's verdict.
std::optional<QString> scan(const QVideoFrame& frame) {
    QrScannerModel scanner;
    QVideoSink sink;
    scanner.setVideoSink(&sink);
    QSignalSpy detected(&scanner, &QrScannerModel::detected);
    QSignalSpy decoded(scanner.decoder(), &QrFrameDecoder::frameDecoded);
    sink.setVideoFrame(frame);
    if (!QTest::qWaitFor([&] { return decoded.count() >= 1; }, kDeadline)) {
        ADD_FAILURE() << "frame never decoded";
        return std::nullopt;
    }
    if (detected.isEmpty()) return std::nullopt;
    EXPECT_TRUE(scanner.done());
    return detected.at(0).at(0).toString();
}

}  // namespace

TEST(QrDecode, HostCodesThroughTheCameraPath) {
    const QString code = QStringLiteral("482913650");
    const QImage qr = hostQr(code, 240);
    const QSize vga(640, 480);
    const QPointF middle(320, 240);
    struct Case {
        const char* name;
        std::function<QImage()> picture;
        bool readable;
    };
    const Case cases[] = {
        {"as shown", [&] { return qr; }, true},
        {"half size", [&] { return photographed(qr, vga, 0, 0.5, middle); }, true},
        {"enlarged", [&] { return photographed(qr, vga, 0, 1.8, middle); }, true},
        {"turned 12 degrees", [&] { return photographed(qr, vga, 12, 1.0, middle); }, true},
        {"upside down", [&] { return photographed(qr, vga, 180, 1.0, middle); }, true},
        {"quarter turn, off centre",
         [&] { return photographed(qr, vga, 90, 0.8, QPointF(200, 260)); }, true},
        {"noisy", [&] { return noisy(photographed(qr, vga, 5, 1.0, middle), 0.15, 60, 7); }, true},
        {"small in a large picture",
         [&] { return photographed(qr, QSize(1280, 720), -8, 0.6, QPointF(1000, 500)); }, true},
        {"no code", [&] { return noisy(photographed(QImage(), vga, 0, 1, middle), 1, 40, 3); },
         false},
        {"half the code covered",
         [&] {
             QImage img = photographed(qr, vga, 0, 1.0, middle);
             QPainter(&img).fillRect(QRect(200, 120, 120, 240), Qt::white);
             return img;
         },
         false},
    };
    const QVideoFrameFormat::PixelFormat formats[] = {QVideoFrameFormat::Format_BGRA8888,
                                                      QVideoFrameFormat::Format_NV12,
                                                      QVideoFrameFormat::Format_YUYV};
    for (const Case& c : cases) {
        const QImage picture = c.picture();
        for (auto format : formats) {
            SCOPED_TRACE(std::string(c.name) + " / " +
                         QVideoFrameFormat::pixelFormatToString(format).toStdString());
            const auto text = scan(frameOf(picture, format));
            if (c.readable) {
                EXPECT_EQ(text, std::optional<QString>(code));
            } else {
                EXPECT_EQ(text, std::nullopt);
            }
        }
    }
}

TEST(QrDecode, FirstCodeOnlyAndFramesNeverQueueUp) {
    QrScannerModel scanner;
    QVideoSink sink;
    scanner.setVideoSink(&sink);
    QSignalSpy detected(&scanner, &QrScannerModel::detected);
    QrFrameDecoder* decoder = scanner.decoder();

    // A burst of blank frames faster than they can be decoded: at most one waits.
    const QVideoFrame blank =
        frameOf(QImage(QSize(1280, 720), QImage::Format_RGB32), QVideoFrameFormat::Format_NV12);
    for (int i = 0; i < 30; ++i) sink.setVideoFrame(blank);
    EXPECT_LE(decoder->framesSubmitted(), 1);
    const QVideoFrame first = frameOf(hostQr("111222333", 200), QVideoFrameFormat::Format_BGRA8888);
    sink.setVideoFrame(first);
    ASSERT_TRUE(QTest::qWaitFor([&] { return detected.count() == 1; }, kDeadline));
    EXPECT_LE(decoder->framesSubmitted(), 2);
    EXPECT_EQ(detected.at(0).at(0).toString(), "111222333");

    // Later codes are ignored: the page has already closed with the first.
    sink.setVideoFrame(frameOf(hostQr("999888777", 200), QVideoFrameFormat::Format_BGRA8888));
    QTest::qWait(300);
    EXPECT_EQ(detected.count(), 1);
    EXPECT_TRUE(scanner.done());

    // Any text a code holds is handed over as it is.
    EXPECT_EQ(QrFrameDecoder::decodeImage(hostQr(QStringLiteral("not a code: ১২৩"), 300)),
              std::optional<QString>(QStringLiteral("not a code: ১২৩")));
}
