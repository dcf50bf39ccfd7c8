// How a shown picture becomes a recorded frame: pictures wider than 1600 pixels are scaled to
// 1600 wide with an even height; narrower ones are recorded as they are.
#pragma once

#include <QImage>
#include <QSize>

namespace quorvel {

inline constexpr int kRecordingMaxWidth = 1600;

// The size a picture of `picture` pixels is handed to the recorder at.
QSize recordingSizeFor(QSize picture);
// The picture at recordingSizeFor() in QImage::Format_RGB32 (what the native recorder takes).
// Shares the picture's pixels when nothing needs doing. Null for a null picture.
QImage recordingFrameFrom(const QImage& picture);

}  // namespace quorvel
