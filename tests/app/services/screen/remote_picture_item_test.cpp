// RemotePictureItem in a real window: shows the composed picture and uploads only the tiles a
// delta changed.
#include "screens/remote_picture_item.h"
#include "models/frame_packet.h"
#include "screen_test_support.h"
#include "services/screen/frame_compositor.h"

#include <gtest/gtest.h>

#include <QQuickWindow>

using namespace quorvel;
using namespace quorvel::screen_test;

// The expected counts fit 256-pixel square tiles: the 1024×512 keyframe fills 4 × 2 = 8. The 64×64
// change at (256, 256) falls in one tile, which brings the total to 9.
TEST(RemotePictureItem, UploadsOnlyChangedTiles) {
    QQuickWindow window;
    window.resize(1024, 512);
    auto* item = new RemotePictureItem(window.contentItem());
    item->setSize(QSizeF(1024, 512));
    int acks = 0;
    // The second callback runs once per frame applied, so two payloads make two acks.
    FrameCompositor compositor([] {}, [&] { ++acks; });
    item->setCompositor(&compositor);
    window.show();

    compositor.onPayload(FramePacket::buildDelta(
        true, 1024, 512, {{0, 0, 1024, 512, solidJpeg(1024, 512, Qt::blue)}}));
    ASSERT_TRUE(waitUntil([&] { return item->uploadedTiles() == 8; }));
    EXPECT_EQ(item->pictureSize(), QSize(1024, 512));

    compositor.onPayload(FramePacket::buildDelta(false, 1024, 512,
                                                 {{256, 256, 64, 64, solidJpeg(64, 64, Qt::red)}}));
    ASSERT_TRUE(waitUntil([&] { return item->uploadedTiles() == 9; }));
    ASSERT_TRUE(waitUntil([&] {
        const QImage shot = window.grabWindow();
        // Pixel (280, 280) lies inside the red square and (10, 10) outside it, so both the change
        // and the untouched area are checked.
        return !shot.isNull() && qRed(shot.pixel(280, 280)) > 200 &&
               qBlue(shot.pixel(10, 10)) > 200;
    }));
    // Grabbing and redrawing the window uploads no further tiles.
    EXPECT_EQ(item->uploadedTiles(), 9);
    EXPECT_EQ(acks, 2);
}
