// Clipboard sync between two X displays: this process on the test's Xvfb, the other side in a
// child process on a second Xvfb of the test's own, each with xclip as the other clipboard user
// of its display. Text and a PNG image copied on one display can be pasted on the other.

#include <QBuffer>
#include <QColorSpace>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <signal.h>

#include "features_fixture.h"
#include "services/native/native_library_loader.h"
#include "services/session_features/clipboard_image_access.h"
#include "services/session_features/clipboard_sync_service.h"

namespace quorvel::testing {
namespace {

// Runs xclip against the given display and returns its standard output. An empty array from a
// timeout never equals expected text or decodes to an image, so the callers' waitUntil loops
// simply try again.
QByteArray xclip(const QString& display, const QStringList& args, const QByteArray& in = {}) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start("xclip", args);
    p.waitForStarted();
    // A default-constructed array is null, so paste calls write nothing. An empty but non-null
    // array would still be written and have the write channel closed.
    if (!in.isNull()) {
        p.write(in);
        p.closeWriteChannel();
    }
    // The event loop keeps running: this process may own the clipboard and must answer.
    if (!waitUntil([&] { return p.state() == QProcess::NotRunning; }, 10s)) {
        // After 10 s xclip is killed rather than left hanging. The partial output is dropped.
        p.kill();
        p.waitForFinished(1000);
        return {};
    }
    return p.readAllStandardOutput();
}

// xclip keeping the clipboard of a display with these bytes.
struct Copy {
    // The -quiet flag keeps xclip in the foreground, so the clipboard stays owned with these bytes
    // while this object lives. The tests scope each Copy so that ownership ends before the next
    // block copies.
    Copy(const QString& display, const QString& type, const QByteArray& bytes) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        p.setProcessEnvironment(env);
        p.start("xclip", {"-quiet", "-selection", "clipboard", "-t", type, "-i"});
        p.waitForStarted();
        p.write(bytes);
        p.closeWriteChannel();
    }
    // Killing xclip gives up the clipboard. It also keeps a stuck xclip from outliving the test.
    ~Copy() {
        p.kill();
        p.waitForFinished(3000);
    }
    QProcess p;
};

// Every pixel is random but forced fully opaque, and the same seed gives the same image on each
// run. Noise barely compresses, so the PNG is near its raw pixel size.
QByteArray pngOf(int w, int h, quint32 seed) {
    QImage image(w, h, QImage::Format_ARGB32);
    QRandomGenerator rng(seed);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<quint32*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) line[x] = rng.generate() | 0xFF000000u;
    }
    QByteArray png;
    QBuffer b(&png);
    b.open(QIODevice::WriteOnly);
    image.save(&b, "PNG");
    return png;
}

// The pixels of a PNG, whatever colour space its file names (our clipboard writes sRGB).
QImage pixels(const QByteArray& png) {
    // Bytes that are no PNG, such as an empty timeout result, decode to a null image. That null
    // image compares unequal to any real one.
    QImage image = QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32);
    image.setColorSpace(QColorSpace());
    return image;
}

class ClipboardTwoDisplays : public ::testing::Test {
protected:
    // Order matters here. The second display must exist before the child starts on it. Both
    // connections are made before the offer is written, so no answer or candidate line is missed.
    // Sync is switched on only after the child reports "open".
    void SetUp() override {
        // The second display.
        xvfb.start("Xvfb", {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"});
        // With -displayfd 1, Xvfb picks a free display and writes its number on standard output.
        // For example, a line "5" becomes ":5".
        ASSERT_TRUE(xvfb.waitForStarted(10000));
        ASSERT_TRUE(waitUntil([&] { return xvfb.canReadLine(); }, 15s));
        other = ":" + QString::fromLatin1(xvfb.readLine()).trimmed();
        here = qEnvironmentVariable("DISPLAY");

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", other);
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(qEnvironmentVariable("QUORVEL_BIN_DIR") + "/clipboard_sync_child");
        ASSERT_TRUE(child.waitForStarted(10000));
        // The peer is initialized before its candidate signal is connected and before the offer is
        // created.
        host.initialize();
        QObject::connect(&host, &WebRtcPeer::localCandidate, &host, [this](const QJsonObject& c) {
            writeLine({{"type", "candidate"}, {"candidate", c}});
        });
        QObject::connect(&child, &QProcess::readyReadStandardOutput, &host,
                         [this] { readChild(); });
        writeLine({{"type", "offer"}, {"sdp", run(host.createOfferAsHost())}});
        ASSERT_TRUE(waitUntil([&] { return childOpen; }, 30s));
        sync = std::make_unique<ClipboardSyncService>(&host, [] {
            return ClipboardImageAccess::create(std::make_shared<NativeLibraryLoader>(QStringList{
                qEnvironmentVariable("QUORVEL_BIN_DIR") + "/" + NativeLibraryLoader::fileName()}));
        });
        // The child enabled its own sync before sending "open". This side is now on too.
        sync->setEnabled(true);
        // Both sides take their baseline at their first poll.
        waitUntil([] { return false; }, 1500ms);
    }
    // The sync service goes first so nothing polls during teardown. The child gets end-of-input
    // and is killed after 5 s if still running. Xvfb stops last, since the child was a client of
    // that display.
    void TearDown() override {
        sync.reset();
        if (child.state() != QProcess::NotRunning) {
            child.closeWriteChannel();
            if (!child.waitForFinished(5000)) child.kill();
        }
        run(host.dispose());
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
    // Candidates that arrived before the answer were held in early. They are added only once the
    // answer is applied. remoteSet is set before the flush, so later candidates go straight to the
    // peer.
    QCoro::Task<> applyAnswer(QString sdp) {
        try {
            co_await host.applyAnswer(sdp);
            remoteSet = true;
            for (const auto& c : early) adding.push_back(host.addRemoteIceCandidate(c));
            early.clear();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    void writeLine(const QJsonObject& o) {
        child.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
    }
    // Standard output can arrive in pieces. Only complete newline-ended lines are parsed, and any
    // partial tail waits in pending for the next read.
    void readChild() {
        pending += child.readAllStandardOutput();
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0;) {
            const QJsonObject m = QJsonDocument::fromJson(pending.left(end)).object();
            pending.remove(0, end + 1);
            const QString type = m.value("type").toString();
            if (type == "answer") {
                // The task is stored so it stays alive while it runs.
                applying = applyAnswer(m.value("sdp").toString());
            } else if (type == "candidate") {
                if (remoteSet)
                    adding.push_back(host.addRemoteIceCandidate(m.value("candidate").toObject()));
                else
                    early.push_back(m.value("candidate").toObject());
            } else if (type == "open") {
                childOpen = true;
            }
        }
    }

    // The second X display's server. Its first output line names the display.
    QProcess xvfb;
    QProcess child;
    // here is the test's own DISPLAY, other is the second Xvfb's.
    QString here, other;
    WebRtcPeer host{QList<QVariantMap>{}, WebRtcPeer::NetworkScope::loopbackOnly};
    std::unique_ptr<ClipboardSyncService> sync;
    QByteArray pending;
    bool remoteSet = false;
    bool childOpen = false;
    std::vector<QJsonObject> early;
    // Running tasks are kept here until the fixture ends.
    std::optional<QCoro::Task<>> applying;
    std::vector<QCoro::Task<>> adding;
};

TEST_F(ClipboardTwoDisplays, TextAndImagesCopiedOnOneDisplayPasteOnTheOther) {
    const QStringList pasteText = {"-selection", "clipboard", "-t", "UTF8_STRING", "-o"};
    const QStringList pastePng = {"-selection", "clipboard", "-t", "image/png", "-o"};
    {
        // Non-ASCII text must survive the trip between displays unchanged.
        Copy copy(other, "UTF8_STRING", "copied over there — নমস্কার");
        ASSERT_TRUE(
            waitUntil([&] { return xclip(here, pasteText) == "copied over there — নমস্কার"; }, 10s));
    }
    {
        Copy copy(here, "UTF8_STRING", "and back");
        ASSERT_TRUE(waitUntil([&] { return xclip(other, pasteText) == "and back"; }, 10s));
    }
    // Images: the clipboards hold no text while they hold the image.
    const QByteArray mine = pngOf(320, 240, 11);
    {
        // Image equality is on decoded pixels. The re-encoded PNG bytes need not match.
        Copy copy(here, "image/png", mine);
        ASSERT_TRUE(waitUntil([&] { return pixels(xclip(other, pastePng)) == pixels(mine); }, 15s));
    }
    const QByteArray theirs = pngOf(200, 300, 12);
    {
        Copy copy(other, "image/png", theirs);
        ASSERT_TRUE(
            waitUntil([&] { return pixels(xclip(here, pastePng)) == pixels(theirs); }, 15s));
    }
}

// Only this side is switched off, while the child's sync stays on. Text moves neither in nor out.
TEST_F(ClipboardTwoDisplays, NothingMovesWhileThisSideIsOff) {
    sync->setEnabled(false);
    const QStringList pasteText = {"-selection", "clipboard", "-t", "UTF8_STRING", "-o"};
    Copy mine(here, "UTF8_STRING", "stays here");
    {
        Copy theirs(other, "UTF8_STRING", "stays there");
        EXPECT_FALSE(waitUntil([&] { return xclip(here, pasteText) == "stays there"; }, 2500ms));
    }
    // The local copy has been held since before the 2.5 s wait above, so it had time to travel if
    // sync leaked.
    EXPECT_NE(xclip(other, pasteText), "stays here");
}

}  // namespace
}  // namespace quorvel::testing
