#include "services/session_features/recording_frames.h"

#include <cmath>

namespace quorvel {

QSize recordingSizeFor(QSize picture) {
    if (picture.width() <= kRecordingMaxWidth) return picture;
    const double height = double(picture.height()) * kRecordingMaxWidth / picture.width();
    const int even = int(std::lround(height)) & ~1;
    return {kRecordingMaxWidth, even};
}

QImage recordingFrameFrom(const QImage& picture) {
    if (picture.isNull()) return {};
    const QSize size = recordingSizeFor(picture.size());
    QImage frame = picture;
    if (size != picture.size()) {
        if (size.isEmpty()) return {};
        // Bilinear filtering: smooth enough for text at this ratio and far cheaper than a
        // multi-tap filter.
        frame = picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (frame.format() != QImage::Format_RGB32) frame = frame.convertToFormat(QImage::Format_RGB32);
    return frame;
}

}  // namespace quorvel
