// FrameCompositor batching, keyframe requests and painting; RemoteCursorTracker shapes and
// positions. Real JPEGs, decoded by the compositor's pool.
#include "models/frame_packet.h"
#include "screen_test_support.h"
#include "services/screen/frame_compositor.h"
#include "services/screen/remote_cursor_tracker.h"

#include <gtest/gtest.h>

using namespace quorvel;
using namespace quorvel::screen_test;

namespace {

struct CompositorFixture {
    ManualClock clock;
    int keyRequests = 0;
    int acks = 0;
    bool visible = true;
    FrameCompositor compositor{[this] { ++keyRequests; }, [this] { ++acks; }, false, clock.fn()};
    CompositorFixture() {
        compositor.setPresentationHooks([this] { return visible; }, {});
    }
    void feed(std::initializer_list<QByteArray> payloads) {
        const int before = acks;
        for (const auto& p : payloads) compositor.onPayload(p);
        EXPECT_TRUE(waitUntil([&] { return acks == before + int(payloads.size()); }));
    }
};

QByteArray delta(int w, int h, QList<FramePacket::OutRect> rects, bool full = false) {
    return FramePacket::buildDelta(full, w, h, rects);
}

// The JPEG with its frame header changed to declare w x h (the scan data stays as it was).
QByteArray declaringSize(QByteArray jpeg, int w, int h) {
    for (qsizetype i = 2; i + 9 < jpeg.size(); ++i) {
        if (quint8(jpeg[i]) == 0xFF &&
            (quint8(jpeg[i + 1]) == 0xC0 || quint8(jpeg[i + 1]) == 0xC2)) {
            jpeg[i + 5] = char(h >> 8);
            jpeg[i + 6] = char(h & 0xFF);
            jpeg[i + 7] = char(w >> 8);
            jpeg[i + 8] = char(w & 0xFF);
            return jpeg;
        }
    }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

bool near(QRgb a, QColor b, int tolerance = 12) {
    return std::abs(qRed(a) - b.red()) <= tolerance &&
           std::abs(qGreen(a) - b.green()) <= tolerance &&
           std::abs(qBlue(a) - b.blue()) <= tolerance;
}

}  // namespace

TEST(FrameCompositor, DeltasBeforeAnyKeyframeAreDroppedWithRateLimitedRequests) {
    CompositorFixture f;
    const QByteArray d = delta(128, 64, {{0, 0, 64, 64, solidJpeg(64, 64, Qt::red)}});
    f.feed({d});
    EXPECT_EQ(f.keyRequests, 1);
    f.clock.now += 500;
    f.feed({d});
    EXPECT_EQ(f.keyRequests, 1);
    f.clock.now += 400;
    f.feed({d});
    EXPECT_EQ(f.keyRequests, 2);
    EXPECT_TRUE(f.compositor.currentImage().isNull());
    EXPECT_EQ(f.compositor.appliedCount(), 0);
}

TEST(FrameCompositor, BatchStartsAtItsNewestKeyframeAndPaintsDeltasOver) {
    CompositorFixture f;
    const QByteArray early = delta(128, 64, {{0, 0, 64, 64, solidJpeg(64, 64, Qt::yellow)}});
    const QByteArray key = delta(128, 64, {{0, 0, 128, 64, solidJpeg(128, 64, Qt::blue)}}, true);
    const QByteArray late = delta(128, 64, {{64, 0, 64, 64, solidJpeg(64, 64, Qt::red)}});
    const QByteArray first = delta(128, 64, {{0, 0, 128, 64, solidJpeg(128, 64, Qt::white)}}, true);
    // The first keyframe is being decoded while the other three arrive: they form one batch.
    f.feed({first, early, key, late});
    EXPECT_EQ(f.acks, 4);
    EXPECT_EQ(f.compositor.appliedCount(), 2);
    const QImage img = f.compositor.currentImage();
    ASSERT_EQ(img.size(), QSize(128, 64));
    EXPECT_TRUE(near(img.pixel(10, 10), Qt::blue));  // the early yellow delta was skipped
    EXPECT_TRUE(near(img.pixel(100, 10), Qt::red));
    EXPECT_EQ(f.keyRequests, 0);

    // A later delta replaces exactly its rectangle.
    f.feed({delta(128, 64, {{0, 0, 64, 64, solidJpeg(64, 64, Qt::green)}})});
    EXPECT_TRUE(near(f.compositor.currentImage().pixel(10, 10), Qt::green));
    EXPECT_TRUE(near(f.compositor.currentImage().pixel(100, 10), Qt::red));
    EXPECT_LE(f.compositor.retiredCount(), FrameCompositor::kMaxRetired);
}

// A batch that caught up several pictures paints each area once: a rectangle that later ones of
// the batch cover entirely is not decoded (here it is not even a JPEG, and no keyframe is asked
// for), one they cover in part is.
TEST(FrameCompositor, RectanglesLaterOnesCoverAreNotDecoded) {
    CompositorFixture f;
    const QByteArray first = delta(128, 64, {{0, 0, 128, 64, solidJpeg(128, 64, Qt::white)}}, true);
    const QByteArray hidden = delta(128, 64, {{0, 0, 64, 64, QByteArray("\xFF\xD8garbage", 9)}});
    const QByteArray partly = delta(128, 64, {{64, 0, 64, 64, solidJpeg(64, 64, Qt::red)}});
    const QByteArray over = delta(128, 64,
                                  {{0, 0, 64, 64, solidJpeg(64, 64, Qt::blue)},
                                   {96, 0, 32, 64, solidJpeg(32, 64, Qt::green)}});
    // The keyframe is being decoded while the others arrive: they form one batch.
    f.feed({first, hidden, partly, over});
    EXPECT_EQ(f.keyRequests, 0);
    const QImage img = f.compositor.currentImage();
    EXPECT_TRUE(near(img.pixel(10, 10), Qt::blue));
    EXPECT_TRUE(near(img.pixel(70, 10), Qt::red));
    EXPECT_TRUE(near(img.pixel(110, 10), Qt::green));

    // Garbage nothing covers is still decoded, found wanting, and a keyframe asked for.
    f.feed({delta(128, 64, {{0, 0, 64, 64, QByteArray("\xFF\xD8garbage", 9)}})});
    EXPECT_EQ(f.keyRequests, 1);
}

TEST(FrameCompositor, BareJpegSetsTheSizeAndAMismatchedDeltaAsksForAKeyframe) {
    CompositorFixture f;
    f.feed({solidJpeg(1280, 720, Qt::gray)});
    EXPECT_EQ(f.compositor.currentImage().size(), QSize(1280, 720));
    f.feed({delta(1920, 1080, {{0, 0, 64, 64, solidJpeg(64, 64, Qt::red)}})});
    EXPECT_EQ(f.keyRequests, 1);
    EXPECT_EQ(f.compositor.appliedCount(), 1);
}

TEST(FrameCompositor, UndecodableRectangleIsSkippedAndAKeyframeRequested) {
    CompositorFixture f;
    f.feed({delta(192, 64, {{0, 0, 192, 64, solidJpeg(192, 64, Qt::black)}}, true)});
    f.feed({delta(192, 64,
                  {{0, 0, 64, 64, solidJpeg(64, 64, Qt::red)},
                   {64, 0, 64, 64, QByteArray("\xFF\xD8garbage", 9)},
                   {128, 0, 64, 64, solidJpeg(64, 64, Qt::blue)}})});
    EXPECT_EQ(f.keyRequests, 1);
    EXPECT_EQ(f.compositor.appliedCount(), 2);
    const QImage img = f.compositor.currentImage();
    EXPECT_TRUE(near(img.pixel(10, 10), Qt::red));
    EXPECT_TRUE(near(img.pixel(100, 10), Qt::black));
    EXPECT_TRUE(near(img.pixel(150, 10), Qt::blue));
}

TEST(FrameCompositor, HiddenWindowSkipsUntilAKeyframe) {
    CompositorFixture f;
    f.compositor.skipWhileHidden = true;
    f.feed({delta(128, 64, {{0, 0, 128, 64, solidJpeg(128, 64, Qt::blue)}}, true)});
    f.visible = false;
    const QByteArray d = delta(128, 64, {{0, 0, 64, 64, solidJpeg(64, 64, Qt::red)}});
    f.feed({d});
    EXPECT_EQ(f.compositor.appliedCount(), 1);
    EXPECT_EQ(f.keyRequests, 0);
    f.visible = true;
    f.feed({d});
    EXPECT_EQ(f.keyRequests, 1);
    EXPECT_EQ(f.compositor.appliedCount(), 1);
    f.feed({delta(128, 64, {{0, 0, 128, 64, solidJpeg(128, 64, Qt::green)}}, true)});
    EXPECT_EQ(f.compositor.appliedCount(), 2);
    EXPECT_EQ(f.acks, 4);
}

// With a gap between batches, payloads that arrive within it are painted as one picture (the
// covered one is not even decoded); every one is still acknowledged.
TEST(FrameCompositor, MinBatchGapMergesWhatArrivesWithinIt) {
    CompositorFixture f;
    f.compositor.setMinBatchGap(60);
    f.feed({delta(128, 64, {{0, 0, 128, 64, solidJpeg(128, 64, Qt::white)}}, true)});
    EXPECT_EQ(f.compositor.appliedCount(), 1);
    f.feed({delta(128, 64, {{0, 0, 64, 64, solidJpeg(64, 64, Qt::red)}}),
            delta(128, 64, {{0, 0, 64, 64, solidJpeg(64, 64, Qt::blue)}})});
    EXPECT_EQ(f.compositor.appliedCount(), 2);
    EXPECT_TRUE(near(f.compositor.currentImage().pixel(10, 10), Qt::blue));
    EXPECT_TRUE(near(f.compositor.currentImage().pixel(100, 10), Qt::white));
    EXPECT_EQ(f.keyRequests, 0);
}

TEST(FrameCompositor, DeltaWithoutRectanglesIsAcknowledgedAndTheNextFramePainted) {
    CompositorFixture f;
    f.feed({delta(128, 64, {{0, 0, 128, 64, solidJpeg(128, 64, Qt::blue)}}, true)});
    // Legal in the format (a header of 12 bytes plus spare bytes): nothing to decode or paint.
    const QByteArray empty = delta(128, 64, {}) + QByteArray(2, '\0');
    ASSERT_TRUE(FramePacket::parse(empty));
    f.feed({empty});
    f.feed({empty, empty});
    f.feed({delta(128, 64, {{0, 0, 64, 64, solidJpeg(64, 64, Qt::red)}})});
    EXPECT_EQ(f.acks, 5);
    EXPECT_EQ(f.compositor.appliedCount(), 2);
    EXPECT_TRUE(near(f.compositor.currentImage().pixel(10, 10), Qt::red));
    EXPECT_EQ(f.keyRequests, 0);
}

TEST(FrameCompositor, UnparsablePayloadAsksForAKeyframeUnlessOneFollowsInItsBatch) {
    CompositorFixture f;
    const QByteArray key = delta(128, 64, {{0, 0, 128, 64, solidJpeg(128, 64, Qt::blue)}}, true);
    const QByteArray cut = delta(128, 64, {{0, 0, 64, 64, solidJpeg(64, 64, Qt::red)}}).chopped(1);
    ASSERT_FALSE(FramePacket::parse(cut));
    f.feed({key});
    f.feed({cut});
    EXPECT_EQ(f.keyRequests, 1);
    f.clock.now += 500;
    f.feed({cut});
    EXPECT_EQ(f.keyRequests, 1);  // rate-limited like every other request
    f.clock.now += 500;
    // The first keyframe is decoded alone; the lost payload and the keyframe after it form the
    // next batch, and that keyframe makes up for the loss.
    f.feed({key, cut, key});
    EXPECT_EQ(f.keyRequests, 1);
    f.feed({key, key, cut});
    EXPECT_EQ(f.keyRequests, 2);
    EXPECT_EQ(f.acks, 9);
}

// Sizes that the other side declares must not decide what this side allocates.
TEST(FrameCompositor, DeclaredSizesBeyondTheFrameAreRefusedBeforeDecoding) {
    const QByteArray tile = solidJpeg(64, 64, Qt::red);
    struct Case {
        const char* name;
        QByteArray payload;
    };
    const Case cases[] = {
        {"full frame of 65535 x 65535 with one tile",
         delta(65535, 65535, {{0, 0, 64, 64, tile}}, true)},
        {"bare JPEG declaring 60000 x 60000", declaringSize(tile, 60000, 60000)},
        {"tile whose JPEG is larger than its rectangle",
         delta(128, 64, {{0, 0, 64, 64, solidJpeg(128, 64, Qt::green)}})},
        {"empty tile with a JPEG", delta(128, 64, {{0, 0, 0, 0, tile}})},
        {"tile whose JPEG declares 16384 x 16384",
         delta(128, 64, {{0, 0, 64, 64, declaringSize(tile, 16384, 16384)}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompositorFixture f;
        f.feed({delta(128, 64, {{0, 0, 128, 64, solidJpeg(128, 64, Qt::blue)}}, true)});
        f.feed({c.payload});
        EXPECT_EQ(f.keyRequests, 1);
        EXPECT_EQ(f.compositor.currentImage().size(), QSize(128, 64));
        EXPECT_TRUE(near(f.compositor.currentImage().pixel(10, 10), Qt::blue));
    }
}

// A peer that ignores flow control can queue any number of payloads; one batch decodes at most a
// few frames' worth of rectangles.
TEST(FrameCompositor, BatchOfMoreFramesThanCanBeInFlightIsNotDecoded) {
    CompositorFixture f;
    const QByteArray key = delta(64, 64, {{0, 0, 64, 64, solidJpeg(64, 64, Qt::blue)}}, true);
    const QByteArray red = delta(64, 64, {{0, 0, 64, 64, solidJpeg(64, 64, Qt::red)}});
    QList<QByteArray> many(FrameCompositor::kMaxFramesPerBatch + 1, red);
    f.compositor.onPayload(key);  // decoded alone; the rest queue up behind it
    for (const QByteArray& p : many) f.compositor.onPayload(p);
    ASSERT_TRUE(waitUntil([&] { return f.acks == int(many.size()) + 1; }));
    EXPECT_EQ(f.compositor.appliedCount(), 1);
    EXPECT_EQ(f.keyRequests, 1);
    EXPECT_TRUE(near(f.compositor.currentImage().pixel(10, 10), Qt::blue));

    // As many as an honest host can have in flight are applied as usual.
    f.clock.now += 1000;
    f.compositor.onPayload(key);
    f.compositor.onPayload(red);
    f.compositor.onPayload(red);
    ASSERT_TRUE(waitUntil([&] { return f.acks == int(many.size()) + 4; }));
    EXPECT_EQ(f.compositor.appliedCount(), 3);
    EXPECT_TRUE(near(f.compositor.currentImage().pixel(10, 10), Qt::red));
    EXPECT_EQ(f.keyRequests, 1);
}

TEST(FrameCompositor, RetiredPicturesAreBoundedAndReleasedAfterThePaintedFrame) {
    CompositorFixture f;
    std::vector<std::function<void()>> pending;
    f.compositor.setPresentationHooks([] { return true; },
                                      [&](std::function<void()> cb) { pending.push_back(cb); });
    for (int i = 0; i < 6; ++i)
        f.feed({delta(64, 64, {{0, 0, 64, 64, solidJpeg(64, 64, QColor(i * 40, 0, 0))}}, true)});
    EXPECT_EQ(f.compositor.retiredCount(), 3);
    EXPECT_EQ(pending.size(), 1u);  // one clean-up scheduled at a time
    pending.front()();
    EXPECT_EQ(f.compositor.retiredCount(), 0);
    f.compositor.dispose();
    EXPECT_TRUE(f.compositor.currentImage().isNull());
}

TEST(FrameCompositor, HeldRegionKeepsItsPixelsAndChangesOnlyThereAreNotPublished) {
    // The host's preview over its own screen: whatever the window shows there must not change
    // the picture, or the capture would see it and send it again.
    QList<QRegion> published;  // outlives the compositor, which publishes once more at its end
    CompositorFixture f;
    QObject::connect(&f.compositor, &FrameCompositor::imageChanged,
                     [&](const QRegion& r) { published.append(r); });
    f.feed({delta(128, 64, {{0, 0, 128, 64, solidJpeg(128, 64, Qt::blue)}}, true)});
    const qint64 keyBefore = f.keyRequests;
    f.compositor.setHeldRegion(QRect(64, 0, 64, 64));
    EXPECT_EQ(f.keyRequests, keyBefore + 1);  // the old region's pixels are stale
    const QImage before = f.compositor.currentImage();
    const int applied = f.compositor.appliedCount();
    published.clear();

    struct Case {
        const char* what;
        QByteArray payload;
        QRegion changed;  // empty: nothing published
        QColor left, right;
    } cases[] = {
        {"delta inside the held area",
         delta(128, 64, {{64, 0, 64, 64, solidJpeg(64, 64, Qt::red)}}), QRegion(), Qt::blue,
         Qt::blue},
        {"delta across it paints only outside",
         delta(128, 64, {{0, 0, 128, 64, solidJpeg(128, 64, Qt::green)}}), QRect(0, 0, 64, 64),
         Qt::green, Qt::blue},
        {"keyframe keeps the held pixels",
         delta(128, 64, {{0, 0, 128, 64, solidJpeg(128, 64, Qt::white)}}, true),
         QRect(0, 0, 64, 64), Qt::white, Qt::blue},
    };
    int expectApplied = applied;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        published.clear();
        f.feed({c.payload});
        if (c.changed.isEmpty()) {
            EXPECT_TRUE(published.isEmpty());
        } else {
            ASSERT_EQ(published.size(), 1);
            EXPECT_EQ(published.front(), c.changed);
            ++expectApplied;
        }
        EXPECT_EQ(f.compositor.appliedCount(), expectApplied);
        EXPECT_TRUE(near(f.compositor.currentImage().pixel(10, 10), c.left));
        EXPECT_TRUE(near(f.compositor.currentImage().pixel(100, 10), c.right));
    }
    // A copy taken earlier is not painted over: deltas paint in place only when nothing else
    // holds the picture.
    EXPECT_TRUE(near(before.pixel(10, 10), Qt::blue));
}

TEST(RemoteCursorTracker, ShapesAndPositions) {
    FakeLink link;
    RemoteCursorTracker tracker(&link);
    auto shape = [](qint64 id, QColor color) {
        QImage img(8, 8, QImage::Format_RGBA8888);
        img.fill(color);
        QByteArray png;
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        img.save(&b, "PNG");
        return QStringLiteral("{\"cs\":%1,\"hx\":2,\"hy\":3,\"png\":\"%2\"}")
            .arg(id)
            .arg(QString::fromLatin1(png.toBase64()));
    };
    link.deliverText(SessionChannel::fast, QStringLiteral("{\"c\":[-40,12,1,7]}"));
    ASSERT_TRUE(tracker.cursor());
    EXPECT_EQ(tracker.cursor()->x, -40);
    EXPECT_TRUE(tracker.cursor()->image.isNull());
    EXPECT_EQ(tracker.cursor()->hotX, 0);

    link.deliverText(SessionChannel::control, shape(7, Qt::red));
    ASSERT_TRUE(tracker.cursor());
    EXPECT_FALSE(tracker.cursor()->image.isNull());
    EXPECT_EQ(tracker.cursor()->hotY, 3);

    link.deliverText(SessionChannel::fast, QStringLiteral("{\"c\":[1,2,0,7]}"));
    EXPECT_FALSE(tracker.cursor());
    link.deliverText(SessionChannel::fast, QStringLiteral("{\"c\":[5.7,6,1,7]}"));
    ASSERT_TRUE(tracker.cursor());
    EXPECT_EQ(tracker.cursor()->x, 5);
    EXPECT_FALSE(tracker.cursor()->image.isNull());

    // Malformed messages change nothing.
    for (const char* bad : {"{\"c\":[1,2,1]}", "{\"c\":5}", "nope", "{\"cs\":9,\"png\":\"!!\"}"})
        link.deliverText(SessionChannel::fast, QString::fromLatin1(bad)),
            link.deliverText(SessionChannel::control, QString::fromLatin1(bad));
    EXPECT_EQ(tracker.cursor()->x, 5);

    // 65 shapes are kept; the 66th distinct one drops the oldest (id 7).
    for (int id = 100; id < 165; ++id)
        link.deliverText(SessionChannel::control, shape(id, Qt::blue));
    EXPECT_EQ(tracker.cachedShapes(), 65);
    link.deliverText(SessionChannel::fast, QStringLiteral("{\"c\":[1,1,1,7]}"));
    EXPECT_TRUE(tracker.cursor()->image.isNull());
    link.deliverText(SessionChannel::fast, QStringLiteral("{\"c\":[1,1,1,164]}"));
    EXPECT_FALSE(tracker.cursor()->image.isNull());
}

// What a hostile host could send: shapes larger than any cursor, numbers no int can hold. Each is
// dropped and changes nothing.
TEST(RemoteCursorTracker, RefusesShapesBeyondACursorAndNumbersOutOfRange) {
    FakeLink link;
    RemoteCursorTracker tracker(&link);
    auto shape = [](QString id, int w, int h, QString hx = QStringLiteral("1")) {
        QImage img(w, h, QImage::Format_RGBA8888);
        img.fill(Qt::red);
        QByteArray png;
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        img.save(&b, "PNG");
        return QStringLiteral("{\"cs\":%1,\"hx\":%2,\"hy\":3,\"png\":\"%3\"}")
            .arg(id, hx, QString::fromLatin1(png.toBase64()));
    };
    link.deliverText(SessionChannel::fast, QStringLiteral("{\"c\":[5,6,1,7]}"));
    ASSERT_TRUE(tracker.cursor());

    struct Case {
        const char* name;
        SessionChannel channel;
        QString text;
    };
    const Case cases[] = {
        {"257 pixels wide", SessionChannel::control, shape(QStringLiteral("7"), 257, 1)},
        {"2048 x 4096", SessionChannel::control, shape(QStringLiteral("7"), 2048, 4096)},
        {"id 1e300", SessionChannel::control, shape(QStringLiteral("1e300"), 8, 8)},
        {"hot spot 1e10", SessionChannel::control,
         shape(QStringLiteral("7"), 8, 8, QStringLiteral("1e10"))},
        {"x 1e10", SessionChannel::fast, QStringLiteral("{\"c\":[1e10,0,1,7]}")},
        {"y -1e10", SessionChannel::fast, QStringLiteral("{\"c\":[0,-1e10,1,7]}")},
        {"id 1e20", SessionChannel::fast, QStringLiteral("{\"c\":[0,0,1,1e20]}")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        link.deliverText(c.channel, c.text);
        EXPECT_EQ(tracker.cachedShapes(), 0);
        ASSERT_TRUE(tracker.cursor());
        EXPECT_EQ(tracker.cursor()->x, 5);
        EXPECT_EQ(tracker.cursor()->y, 6);
        EXPECT_TRUE(tracker.cursor()->image.isNull());
    }

    // The largest shape a host can send is kept.
    link.deliverText(SessionChannel::control, shape(QStringLiteral("7"), 256, 256));
    EXPECT_EQ(tracker.cachedShapes(), 1);
    ASSERT_TRUE(tracker.cursor());
    EXPECT_EQ(tracker.cursor()->image.size(), QSize(256, 256));
}
