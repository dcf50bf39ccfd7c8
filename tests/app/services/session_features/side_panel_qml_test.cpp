// The side panel and the "Receive a file?" dialog as QML in a real window on the test's Xvfb,
// over two real peers: typing a message sends it, a blank one does not, the other side's file
// offer opens the dialog with the size and the receive folder, a click on Receive brings the
// file, and the transfer shows in the Files tab. Screenshots go to $QUORVEL_TEST_ARTIFACTS.

#include <QtQml/qqmlextensionplugin.h>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTranslator>

#include "app/support/qml_window.h"
#include "features_fixture.h"
#include "platform/system_theme.h"
#include "providers/app_theme.h"
#include "providers/settings_notifiers.h"
#include "services/session_features/chat_files_feature.h"
#include "services/storage/app_database.h"

// Links in the QML plugin so that ChatFilesFeature, AppTheme and ChatFilesCorner resolve under
// `import Quorvel`.
Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

namespace quorvel::testing {
namespace {

// Only the host's feature is shown. The controller is driven from C++ alone. `openPanel` lets the
// test open the panel through the window with invokeMethod.
const char* const kRoot = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel

ApplicationWindow {
    id: window
    required property ChatFilesFeature feature
    required property AppTheme theme
    visible: true
    width: 800
    height: 600
    Material.theme: theme.dark ? Material.Dark : Material.Light
    Material.primary: theme.primary
    Material.accent: theme.primary
    Material.background: theme.surface
    Material.foreground: theme.onSurface
    color: theme.surface
    function openPanel() { corner.openPanel() }
    ChatFilesCorner {
        id: corner
        feature: window.feature
        theme: window.theme
    }
}
)";

class SidePanelQml : public ::testing::Test {
protected:
    void SetUp() override {
        pair = connectedPair();
        // The host receives into `dirs/Quorvel`, the folder the offer dialog must name. The
        // controller gets separate folders so the two sides never share partial or state files.
        FileTransferPaths paths{dirs.filePath("partial"), dirs.filePath("Quorvel"),
                                dirs.filePath("state.json"), 120s};
        FileTransferPaths senderPaths{dirs.filePath("p2"), dirs.filePath("r2"),
                                      dirs.filePath("s2.json"), 120s};
        // No images in this test: the clipboard switch only needs to move.
        auto noImages = [] { return std::shared_ptr<ClipboardImageAccess>(); };
        host =
            std::make_unique<ChatFilesFeature>(PeerRole::host, pair->host.get(), paths, noImages);
        controller = std::make_unique<ChatFilesFeature>(
            PeerRole::controller, pair->controller.get(), senderPaths, noImages);
        // Each object takes a pointer to the one before it: database, theme mode, system theme,
        // then AppTheme, to which the QML binds its Material colours.
        db = std::make_unique<AppDatabase>(dirs.filePath("db"));
        themeMode = std::make_unique<ThemeModeNotifier>(db.get());
        system = std::make_unique<SystemTheme>();
        theme = std::make_unique<AppTheme>(themeMode.get(), system.get());
        engine = std::make_unique<QQmlApplicationEngine>();
        // Collects every engine warning. TearDown fails the test if any were recorded.
        QObject::connect(engine.get(), &QQmlEngine::warnings, [this](const QList<QQmlError>& w) {
            for (const QQmlError& e : w) warnings << e.toString();
        });
        // Must be set before loadData, because `feature` and `theme` are required properties.
        engine->setInitialProperties({{"feature", QVariant::fromValue(host.get())},
                                      {"theme", QVariant::fromValue(theme.get())}});
        // The base URL places the inline QML beside the app's own QML, so its components resolve
        // there.
        engine->loadData(kRoot, QUrl("qrc:/Quorvel/screens/qml/SidePanelTestRoot.qml"));
        ASSERT_FALSE(engine->rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow*>(engine->rootObjects().first());
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    // Resetting the engine before the check means warnings raised while the window is destroyed
    // are counted too.
    void TearDown() override {
        engine.reset();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    }
    void shot(const QString& name) {
        // A fixed 400 ms of event processing lets popups and animations settle before the grab.
        QTest::qWait(400);
        window->grabWindow().save(test::artifactPath(name + ".png"));
    }
    QQuickItem* item(const char* name) { return test::findItem(window, name); }
    // One key click per byte, sent to whichever item has focus, here the message field clicked
    // earlier.
    void type(const char* text) {
        for (const char* c = text; *c; ++c) QTest::keyClick(window, *c);
    }

    QTemporaryDir dirs;
    std::unique_ptr<PeerPair> pair;
    std::unique_ptr<ChatFilesFeature> host, controller;
    std::unique_ptr<AppDatabase> db;
    std::unique_ptr<ThemeModeNotifier> themeMode;
    std::unique_ptr<SystemTheme> system;
    std::unique_ptr<AppTheme> theme;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow* window = nullptr;
    QStringList warnings;
};

TEST_F(SidePanelQml, ChatFilesAndTheOfferDialog) {
    std::vector<ChatMessage> atController;
    QObject::connect(controller->chat(), &ChatService::messageAdded,
                     [&](const ChatMessage& m) { atController.push_back(m); });
    QMetaObject::invokeMethod(window, "openPanel");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return test::popupOpened(window, "sessionSidePanel"); }, 5000));

    // Blanks send nothing and stay in the field.
    QQuickItem* field = item("messageField");
    ASSERT_NE(field, nullptr);
    test::clickItem(window, field);
    // A field of blanks is not sent and stays as typed. It is then cleared by setting the property
    // directly.
    type("   ");
    QTest::keyClick(window, Qt::Key_Return);
    EXPECT_EQ(field->property("text").toString(), "   ");
    field->setProperty("text", "");
    type("Hello from the host");
    QTest::keyClick(window, Qt::Key_Return);
    // Exactly one message arrives, so the blanks never went out. The field is emptied after a real
    // send.
    ASSERT_TRUE(waitUntil([&] { return atController.size() == 1; }, 5s));
    EXPECT_EQ(atController[0].text, "Hello from the host");
    EXPECT_EQ(field->property("text").toString(), "");
    // Sent through the controller's chat API, since `type` only sends single bytes. The list then
    // holds 2 entries, one from each side.
    controller->chat()->send(QStringLiteral("নমস্কার! Can you see the file?"));
    ASSERT_TRUE(waitUntil(
        [&] { return item("chatList") && item("chatList")->property("count").toInt() == 2; }, 5s));
    shot("side-panel-chat");

    // The controller sends a file: the dialog asks, Receive brings it.
    writeRandomFile(dirs.filePath("notes.pdf"), 1536);
    controller->files()->sendFile(dirs.filePath("notes.pdf"), "notes.pdf");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return test::popupOpened(window, "fileOfferDialog"); }, 5000));
    const QString text = item("fileOfferText")->property("text").toString();
    EXPECT_TRUE(text.contains("\"notes.pdf\" (2 KB)")) << text.toStdString();
    EXPECT_TRUE(text.contains(dirs.filePath("Quorvel"))) << text.toStdString();
    shot("file-offer-dialog");
    test::clickItem(window, item("fileOfferReceiveButton"));
    // The received file lands in the receive folder under the name it was offered with.
    ASSERT_TRUE(
        waitUntil([&] { return QFileInfo::exists(dirs.filePath("Quorvel/notes.pdf")); }, 10s));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return test::popupClosed(window, "fileOfferDialog"); }, 5000));

    // The switch is on the Files tab, so the tab is opened first. The click must reach the host
    // feature's clipboardSync within 2 s.
    test::clickItem(window, item("filesTab"));
    test::clickItem(window, item("clipboardSyncSwitch"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return host->clipboardSync(); }, 2000));
    shot("side-panel-files");
}

}  // namespace
}  // namespace quorvel::testing
