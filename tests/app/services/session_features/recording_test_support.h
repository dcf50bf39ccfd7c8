#pragma once

// What the voice and recording tests share: a frame compositor that is shown pictures directly,
// and where the recorder finds the native library and writes its files.

#include "models/frame_packet.h"
#include "services/screen/frame_compositor.h"
#include "services/session_features/voice_recording_feature.h"
#include "webrtc_test_support.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

namespace quorvel::testing {

inline QStringList nativeLibraryPaths() {
    const QString bin = qEnvironmentVariable("QUORVEL_BIN_DIR");
    return {QDir(bin).filePath(QStringLiteral("quorvel_native.so"))};
}

// A picture that differs with every index: a bar moving over a gradient.
inline QImage movingPicture(QSize size, int index) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, size.width(), size.height());
    gradient.setColorAt(0, QColor(20, 40, 120));
    gradient.setColorAt(1, QColor(200, 220, 90));
    painter.fillRect(image.rect(), gradient);
    const int bar = (index * 37) % size.width();
    painter.fillRect(bar, 0, size.width() / 12, size.height(), Qt::white);
    return image;
}

// A compositor shown whole pictures as keyframes, as the viewer would hand them over.
class PictureSource {
public:
    PictureSource() : compositor([] {}, [this] { ++applied_; }) {}
    // Returns once the compositor shows the picture.
    bool show(const QImage& picture) {
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPG", 80);
        const int before = applied_;
        compositor.onPayload(FramePacket::buildDelta(
            true, picture.width(), picture.height(),
            {FramePacket::OutRect{0, 0, picture.width(), picture.height(), jpeg}}));
        return waitUntil([&] { return applied_ > before; }, 10s);
    }
    FrameCompositor compositor;

private:
    int applied_ = 0;
};

// Options of a feature under test: the built native library, files in `dir`, a short answer
// time-out unless given.
inline VoiceRecordingFeature::Options featureOptions(
    const QTemporaryDir& dir, std::chrono::milliseconds answerTimeout = 10s) {
    VoiceRecordingFeature::Options options;
    options.answerTimeout = answerTimeout;
    options.nativeLibraryPaths = nativeLibraryPaths();
    const QString folder = dir.path();
    auto counter = std::make_shared<int>(0);
    options.outputPath = [folder, counter] {
        return QDir(folder).filePath(QStringLiteral("recording-%1.mp4").arg(++*counter));
    };
    return options;
}

}  // namespace quorvel::testing
