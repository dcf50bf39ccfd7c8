// The root window, in process and as the real program, under the test's own Xvfb.
#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QImage>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <memory>

#include "app/support/wait.h"
#include "app/support/x11_probe.h"
#include "providers/quorvel_app.h"
#include "services/storage/app_database.h"
#include "support/wait_until.h"

Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

using namespace quorvel;
using quorvel::test::waitUntil;
using namespace std::chrono_literals;

namespace {

QString artifactPath(const QString& name) {
    QString dir = qEnvironmentVariable("QUORVEL_TEST_ARTIFACTS");
    if (dir.isEmpty()) dir = QDir::temp().filePath(QStringLiteral("quorvel-artifacts"));
    QDir().mkpath(dir);
    return QDir(dir).filePath(name);
}

// Distinct colours in a coarse sample: a blank or single-colour picture has one or two.
int colourVariety(const QImage& image) {
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 7)
        for (int x = 0; x < image.width(); x += 7) colours.insert(image.pixel(x, y));
    return colours.size();
}

QQuickItem* findItem(QQuickWindow* window, const char* objectName) {
    return window->findChild<QQuickItem*>(QLatin1String(objectName));
}

TEST(QuorvelAppRoot, WindowThemeAndLanguageSwitchLive) {
    QTemporaryDir dir;
    QuorvelApp app({dir.filePath("data"), dir.filePath("docs")});
    ASSERT_TRUE(app.start());
    QQuickWindow* window = app.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->title(), "Quorvel");
    EXPECT_EQ(window->size(), QSize(1280, 720));
    ASSERT_TRUE(waitUntil([&] { return window->isExposed(); }));

    QQuickItem* share = findItem(window, "shareButton");
    ASSERT_NE(share, nullptr);
    ASSERT_TRUE(waitUntil([&] { return app.container()->themeMode()->loaded(); }));
    const QColor lightBackground = window->color();
    const QImage light = window->grabWindow();
    light.save(artifactPath("root-light.png"));
    EXPECT_GT(colourVariety(light), 8) << "the home screen is drawn";

    // Dark theme without leaving the screen: the same button object is still there.
    auto* theme = app.container()->themeMode();
    test::wait(theme->setMode(ThemeModeNotifier::Mode::dark));
    ASSERT_TRUE(waitUntil([&] { return window->color().lightness() < 60; }));
    EXPECT_NE(window->color(), lightBackground);
    EXPECT_EQ(findItem(window, "shareButton"), share);
    window->grabWindow().save(artifactPath("root-dark.png"));

    // Language follows the setting live.
    auto* locale = app.container()->appLocale();
    test::wait(locale->setLocale(QStringLiteral("bn")));
    ASSERT_TRUE(waitUntil([&] {
        return share->property("text").toString() == QStringLiteral("আমার ডিভাইস শেয়ার করুন");
    }));
    window->grabWindow().save(artifactPath("root-dark-bn.png"));
    test::wait(locale->setLocale(QStringLiteral("en")));
    ASSERT_TRUE(waitUntil(
        [&] { return share->property("text").toString() == QStringLiteral("Share my device"); }));
}

// The real program: its window appears mapped with the right title and size, a screenshot
// shows the drawn home screen, and closing the window ends the process with code 0.
TEST(QuorvelProgram, StartsShowsWindowAndExitsOnClose) {
    QTemporaryDir home;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.filePath("data"));
    env.insert("XDG_CONFIG_HOME", home.filePath("config"));
    env.remove("QT_QPA_PLATFORM");
    // A sanitized run: the leaks the software renderer of Qt leaves at exit are listed by their
    // Qt frames, which only the full unwinder finds (slower, and only this program needs it).
    if (env.contains("ASAN_OPTIONS"))
        env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":fast_unwind_on_malloc=0");
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(qEnvironmentVariable("QUORVEL_BIN_DIR") + "/quorvel", {});
    ASSERT_TRUE(program.waitForStarted(5000));

    std::optional<test::X11Window> window;
    waitUntil([&] { return (window = test::findMappedWindow("Quorvel")).has_value(); }, 20s);
    ASSERT_TRUE(window) << "no mapped window titled Quorvel";
    EXPECT_EQ(window->width, 1280);
    EXPECT_EQ(window->height, 720);
    // The window carries the app's icon (the 256-pixel logo) for task bars and switchers.
    std::pair<int, int> icon{0, 0};
    waitUntil([&] { return (icon = test::largestIcon(window->id)).first != 0; }, 5s);
    EXPECT_EQ(icon, std::make_pair(256, 256));

    // Keep a picture of what a user would see, once the home screen is drawn.
    const QString shot = artifactPath("program-home.png");
    QImage image;
    EXPECT_TRUE(waitUntil(
        [&] {
            if (QProcess::execute("import", {"-window", "root", shot}) != 0) return false;
            image = QImage(shot);
            return !image.isNull() && colourVariety(image) > 8;
        },
        20s))
        << "the home screen is not drawn";

    // Close it the way a window manager does.
    ASSERT_TRUE(test::sendDeleteWindow(window->id));
    // Shutting down takes longer in a sanitized build, whose exit also checks for leaks.
    ASSERT_TRUE(program.waitForFinished(int(test::scaledDeadline(10s).count())));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    // The database exists in the per-user data folder, readable by its owner only.
    const QString dbFile = home.filePath("data/Quorvel/quorvel.sqlite");
    ASSERT_TRUE(QFileInfo::exists(dbFile));
    EXPECT_EQ(QFileInfo(dbFile).permissions() & (QFile::ReadOther | QFile::ReadGroup),
              QFile::Permissions());
}

}  // namespace
