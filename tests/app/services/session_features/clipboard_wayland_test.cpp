// Clipboard sync of the host side on a Wayland desktop (a headless sway of the test's own) whose
// compositor lets the native library follow the clipboard: the app has no window at all here, so
// it could never see the clipboard through its own access, yet what another program copies
// (wl-copy) is sent, and what the other side sends is what other programs paste (wl-paste).

#include <QBuffer>
#include <QColorSpace>
#include <QGuiApplication>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdlib>

#include "features_fixture.h"
#include "models/clipboard_message.h"
#include "services/native/native_library_loader.h"
#include "services/session_features/clipboard_image_access.h"
#include "services/session_features/clipboard_sync_service.h"
#include "support/child_process.h"
#include "support/sway_session.h"

namespace quorvel::testing {
namespace {

test::SwaySession* g_sway = nullptr;

QString nativePath() {
    return qEnvironmentVariable("QUORVEL_BIN_DIR") + "/" + NativeLibraryLoader::fileName();
}

std::shared_ptr<ClipboardImageAccess> nativeAccess() {
    return ClipboardImageAccess::create(
        std::make_shared<NativeLibraryLoader>(QStringList{nativePath()}));
}

// A shell command as a client of the compositor; its standard output.
std::string client(const std::string& command) {
    std::string out;
    test::run({"sh", "-c", command}, g_sway->clientEnvironment(), &out, 20s);
    return out;
}

class ClipboardOnWayland : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_sway->running()) GTEST_SKIP() << "no Wayland compositor: " << g_sway->error();
        if (std::system("command -v wl-copy >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "wl-clipboard is not installed";
    }
};

TEST_F(ClipboardOnWayland, TheLibrarysClipboardServesTextToo) {
    const auto access = nativeAccess();
    ASSERT_TRUE(access);
    EXPECT_TRUE(access->servesText());
    client("wl-copy -- 'ready'");
    EXPECT_TRUE(waitUntil([&] { return access->readText() == QString("ready"); }, 5s));
    ASSERT_TRUE(access->writeText(QString::fromUtf8("placed ✓")));
    EXPECT_EQ(client("wl-paste --no-newline"), "placed ✓");
}

TEST_F(ClipboardOnWayland, CopiesElsewhereGoAndReceivedTextIsPastedWithoutEcho) {
    auto pair = connectedPair();
    ClipboardSyncService service(pair->host.get(), nativeAccess);
    ChannelLog wire(*pair->controller, SessionChannel::clipboard);
    service.setEnabled(true);
    // The first poll only takes the baseline.
    waitUntil([] { return false; }, std::chrono::milliseconds(ClipboardSyncService::kPollMs + 300));

    client("wl-copy -- 'নমস্কার from wl-copy'");
    ASSERT_TRUE(waitUntil([&] { return !wire.texts.empty(); }, 5s));
    EXPECT_EQ(wire.texts.front(), clipboard_wire::textJson("নমস্কার from wl-copy"));

    pair->controller->sendText(SessionChannel::clipboard,
                               clipboard_wire::textJson("from the other side"));
    ASSERT_TRUE(
        waitUntil([&] { return client("wl-paste --no-newline") == "from the other side"; }, 5s));
    EXPECT_FALSE(waitUntil([&] { return wire.texts.size() > 1; }, 2500ms));

    // An image copied elsewhere goes as PNG.
    QImage image(40, 30, QImage::Format_ARGB32);
    image.fill(QColor(0x12, 0x34, 0x56));
    QByteArray png;
    {
        QBuffer b(&png);
        b.open(QIODevice::WriteOnly);
        image.save(&b, "PNG");
    }
    char dir[] = "/tmp/quorvel-wlclip-XXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    const std::string file = std::string(dir) + "/image.png";
    {
        QFile f(QString::fromStdString(file));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(png);
    }
    client("wl-copy --type image/png < " + file);
    std::remove(file.c_str());
    rmdir(dir);
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString& t : wire.texts) {
                const QJsonObject o = QJsonDocument::fromJson(t.toUtf8()).object();
                if (o.value("type").toString() == "image")
                    return wire.binaryBytes == qint64(o.value("bytes").toDouble());
            }
            return false;
        },
        10s));
    QByteArray sent;
    for (const QByteArray& b : wire.binaries) sent += b;
    QImage got = QImage::fromData(sent, "PNG").convertToFormat(QImage::Format_ARGB32);
    got.setColorSpace(QColorSpace());
    image.setColorSpace(QColorSpace());
    EXPECT_EQ(got, image);
    service.dispose();
}

}  // namespace
}  // namespace quorvel::testing

int main(int argc, char** argv) {
    // The compositor first: the native library picks its clipboard once per process, from the
    // session's environment.
    quorvel::test::SwaySession sway(quorvel::test::SwaySession::Options{});
    if (sway.running()) sway.exportToThisProcess();
    quorvel::testing::g_sway = &sway;
    // No window of the app's: its own clipboard access would see nothing of other programs.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
