// Clipboard sync of one side against the real X clipboard of the test's display, with xclip as
// the other clipboard user there, and the other side's messages sent and read on the wire.

#include <QBuffer>
#include <QClipboard>
#include <QColorSpace>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include "features_fixture.h"
#include "models/clipboard_message.h"
#include "services/native/native_library_loader.h"
#include "services/session_features/clipboard_image_access.h"
#include "services/session_features/clipboard_sync_service.h"

namespace quorvel::testing {
namespace {

QString nativePath() {
    return qEnvironmentVariable("QUORVEL_BIN_DIR") + "/" + NativeLibraryLoader::fileName();
}

ClipboardSyncService::ImageAccessFactory realImages() {
    return [] {
        return ClipboardImageAccess::create(
            std::make_shared<NativeLibraryLoader>(QStringList{nativePath()}));
    };
}

QImage noiseImage(int w, int h, quint32 seed) {
    QImage image(w, h, QImage::Format_ARGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = rng.generate() | 0xFF000000u;
    }
    return image;
}

// The pixels of a PNG, whatever colour space its file names (our clipboard writes sRGB).
QImage decoded(const QByteArray& png) {
    QImage image = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
    image.setColorSpace(QColorSpace());
    return image;
}

QByteArray pngOf(const QImage& image) {
    QByteArray png;
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return png;
}

// xclip owning the clipboard with these bytes until it loses it or the test ends.
struct Xclip {
    Xclip(const QString& type, const QByteArray& bytes) {
        process.start("xclip", {"-quiet", "-selection", "clipboard", "-t", type, "-i"});
        process.waitForStarted();
        process.write(bytes);
        process.closeWriteChannel();
    }
    ~Xclip() {
        process.kill();
        process.waitForFinished(3000);
    }
    QProcess process;
};

// The event loop keeps running meanwhile: when this process owns the clipboard, it has to
// answer xclip's request.
QByteArray paste(const QString& type) {
    QProcess p;
    p.start("xclip", {"-selection", "clipboard", "-t", type, "-o"});
    if (!waitUntil([&] { return p.state() == QProcess::NotRunning; }, 10s)) {
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return p.readAllStandardOutput();
}

struct Fixture {
    Fixture()
        : pair(connectedPair()),
          service(pair->host.get(), realImages()),
          wire(*pair->controller, SessionChannel::clipboard) {}
    void enableAndTakeBaseline() {
        service.setEnabled(true);
        // The first poll only takes the baseline.
        waitUntil([] { return false; },
                  std::chrono::milliseconds(ClipboardSyncService::kPollMs + 300));
    }
    void sendToHost(const QString& text) {
        pair->controller->sendText(SessionChannel::clipboard, text);
    }
    void sendImageToHost(const QByteArray& png) {
        sendToHost(clipboard_wire::imageHeaderJson(png.size()));
        for (qsizetype at = 0; at < png.size(); at += clipboard_wire::kChunkBytes)
            pair->controller->sendBinary(SessionChannel::clipboard,
                                         png.mid(at, clipboard_wire::kChunkBytes));
    }
    QByteArray gatheredImage() const {
        for (size_t i = 0; i < wire.texts.size(); ++i) {
            const QJsonObject o = QJsonDocument::fromJson(wire.texts[i].toUtf8()).object();
            if (o.value("type").toString() != "image") continue;
            // Joined only once everything is there: the check runs at every turn of the loop.
            if (wire.binaryBytes != qint64(o.value("bytes").toDouble())) return {};
            QByteArray all;
            all.reserve(wire.binaryBytes);
            for (const QByteArray& b : wire.binaries) all += b;
            return all;
        }
        return {};
    }
    std::unique_ptr<PeerPair> pair;
    ClipboardSyncService service;
    ChannelLog wire;
};

TEST(ClipboardSyncService, TextCopiedHereGoesOnceAndReceivedTextIsPastedWithoutEcho) {
    Fixture f;
    ASSERT_TRUE(ClipboardImageAccess::create(
        std::make_shared<NativeLibraryLoader>(QStringList{nativePath()})));
    f.enableAndTakeBaseline();
    {
        Xclip copy("UTF8_STRING", "নমস্কার from xclip");
        ASSERT_TRUE(waitUntil([&] { return !f.wire.texts.empty(); }, 5s));
    }
    EXPECT_EQ(f.wire.texts.front(), clipboard_wire::textJson("নমস্কার from xclip"));
    {
        // The same text copied again is not sent again.
        Xclip copy("UTF8_STRING", "নমস্কার from xclip");
        EXPECT_FALSE(waitUntil([&] { return f.wire.texts.size() > 1; }, 2500ms));
    }

    f.sendToHost(clipboard_wire::textJson("from the other side"));
    ASSERT_TRUE(waitUntil([&] { return paste("UTF8_STRING") == "from the other side"; }, 5s));
    EXPECT_FALSE(waitUntil([&] { return f.wire.texts.size() > 1; }, 2500ms));
}

TEST(ClipboardSyncService, ImagesMoveBothWaysAsPng) {
    Fixture f;
    f.enableAndTakeBaseline();
    const QImage mine = noiseImage(300, 200, 1);
    {
        Xclip copy("image/png", pngOf(mine));
        ASSERT_TRUE(waitUntil([&] { return !f.gatheredImage().isEmpty(); }, 10s));
    }
    EXPECT_EQ(decoded(f.gatheredImage()), mine);

    const QImage theirs = noiseImage(640, 480, 2);
    f.sendImageToHost(pngOf(theirs));
    ASSERT_TRUE(waitUntil([&] { return decoded(paste("image/png")) == theirs; }, 10s));
    // Not sent back.
    const size_t sent = f.wire.texts.size();
    EXPECT_FALSE(waitUntil([&] { return f.wire.texts.size() > sent; }, 2500ms));
}

// The app's own clipboard, the way on Wayland: another program's copy changes the token and is
// read back as PNG; an image placed through it is what other programs paste.
TEST(ClipboardSyncService, AppClipboardAccessReadsAndPlacesImages) {
    auto access = ClipboardImageAccess::createFromAppClipboard();
    ASSERT_TRUE(access);
    QObject context;
    const uint32_t before = access->changeToken();
    const QImage theirs = noiseImage(120, 80, 3);
    {
        Xclip copy("image/png", pngOf(theirs));
        ASSERT_TRUE(waitUntil([&] { return access->changeToken() != before; }, 10s));
        std::optional<QByteArray> read;
        bool readDone = false;
        access->readImagePng(&context, [&](std::optional<QByteArray> png) {
            read = std::move(png);
            readDone = true;
        });
        ASSERT_TRUE(waitUntil([&] { return readDone; }, 10s));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(decoded(*read), theirs);
    }

    const QImage mine = noiseImage(90, 60, 4);
    bool placed = false, writeDone = false;
    access->writeImagePng(pngOf(mine), &context, [&](bool ok) {
        placed = ok;
        writeDone = true;
    });
    ASSERT_TRUE(waitUntil([&] { return writeDone; }, 10s));
    EXPECT_TRUE(placed);
    EXPECT_TRUE(waitUntil([&] { return decoded(paste("image/png")) == mine; }, 10s));

    // Bytes that are no image are refused, and the clipboard keeps what it had.
    writeDone = false;
    access->writeImagePng(QByteArray("not a png"), &context, [&](bool ok) {
        placed = ok;
        writeDone = true;
    });
    ASSERT_TRUE(waitUntil([&] { return writeDone; }, 10s));
    EXPECT_FALSE(placed);
    EXPECT_EQ(decoded(paste("image/png")), mine);
}

TEST(ClipboardSyncService, NothingMovesWhileTheSwitchIsOff) {
    Fixture f;
    f.enableAndTakeBaseline();
    f.service.setEnabled(false);
    {
        Xclip copy("UTF8_STRING", "secret");
        EXPECT_FALSE(waitUntil([&] { return !f.wire.texts.empty(); }, 2500ms));
    }
    Xclip mine("UTF8_STRING", "kept");
    waitUntil([&] { return paste("UTF8_STRING") == "kept"; }, 5s);
    f.sendToHost(clipboard_wire::textJson("not applied"));
    f.sendImageToHost(pngOf(noiseImage(8, 8, 3)));
    EXPECT_FALSE(waitUntil([&] { return paste("UTF8_STRING") != "kept"; }, 1500ms));
}

TEST(ClipboardSyncService, BadImageHeadersAndOverflowingImagesAreDropped) {
    Fixture f;
    f.enableAndTakeBaseline();
    Xclip before("UTF8_STRING", "before");
    ASSERT_TRUE(waitUntil([&] { return paste("UTF8_STRING") == "before"; }, 5s));
    const QByteArray png = pngOf(noiseImage(16, 16, 4));
    for (const char* header :
         {R"({"type":"image","bytes":0})", R"({"type":"image","bytes":67108865})",
          R"({"type":"image","bytes":1.5})"}) {
        f.sendToHost(header);
        f.pair->controller->sendBinary(SessionChannel::clipboard, png);
    }
    // Announced one byte short: the image overflows and is dropped entirely.
    f.sendToHost(clipboard_wire::imageHeaderJson(png.size() - 1));
    f.pair->controller->sendBinary(SessionChannel::clipboard, png);
    EXPECT_FALSE(waitUntil([&] { return !decoded(paste("image/png")).isNull(); }, 2000ms));
}

TEST(ClipboardSyncService, LargeImageDoesNotStallTheEventLoop) {
    Fixture f;
    f.enableAndTakeBaseline();
    // About 20 MB of pixels that do not compress.
    const QImage big = noiseImage(2600, 2000, 5);
    const QByteArray png = pngOf(big);
    QElapsedTimer clock;
    qint64 last = 0, worstGap = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        worstGap = std::max(worstGap, now - last);
        last = now;
    });
    Xclip copy("image/png", png);
    clock.start();
    tick.start(10);
    ASSERT_TRUE(waitUntil([&] { return !f.gatheredImage().isEmpty(); }, 60s));
    tick.stop();
    EXPECT_EQ(decoded(f.gatheredImage()), big);
    // Reading and encoding take seconds; the loop keeps running meanwhile (the bound leaves
    // room for a loaded machine).
    EXPECT_LT(worstGap, 1000) << "the event loop stalled for " << worstGap << " ms";
}

}  // namespace
}  // namespace quorvel::testing
