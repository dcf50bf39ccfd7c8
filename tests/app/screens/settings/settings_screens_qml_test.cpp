// The pages around a session as QML in the real root window under the test's own Xvfb, against
// a real quorvel-signal: home with saved devices (presence, Connect, Activity log, Delete) and
// the developer credit, the settings page (theme, language switched live on every open page,
// revoking, delete-all), the privacy policy with its link, the activity screen, and the QR scan
// page without a camera and with a frame shown to its scanner. Any QML warning fails the test.
// Screenshots of each page in English and Bengali go to $QUORVEL_TEST_ARTIFACTS.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QDesktopServices>
#include <QDir>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QVideoSink>

#include "app/screens/settings/qr_test_images.h"
#include "app/support/loopback_session.h"
#include "app/support/qml_window.h"
#include "providers/quorvel_app.h"
#include "screens/qr_scanner_model.h"
#include "screens/recent_devices_model.h"
#include "screens/trusted_devices_model.h"
#include "services/presence_poller.h"
#include "services/qr/qr_frame_decoder.h"
#include "services/trust_store.h"
#include "support/session_pair.h"

// Registers the statically linked QML module, so "import Quorvel" in the app and in the inline
// component resolves.
Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Every qWaitFor in this file gives up after this many milliseconds, which is 20 seconds.
constexpr int kDeadline = 20'000;

bool onTop(QQuickWindow* window, const char* name) {
    return waitOnTop(window, name, kDeadline);
}

// Waits until the named item is on screen and enabled, then clicks it.
void click(QQuickWindow* window, const QString& name) {
    // The item is looked up again on every poll, because a page or delegate may be created only
    // after the wait has started. A failed ASSERT ends only this helper, and the calling test goes
    // on.
    QQuickItem* item = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            item = findItem(window, name);
            return item && shown(item) && item->isEnabled();
        },
        kDeadline))
        << name.toStdString() << " not shown";
    clickItem(window, item, Scroll::intoView);
}

// The page is popped by evaluating pop() on the stack in its own QML context, without going
// through a back button.
void popPage(QQuickWindow* window) {
    QQuickItem* stack = findStack(window);
    QQmlExpression pop(qmlContext(stack), stack, QStringLiteral("pop()"));
    pop.evaluate();
}

// The file name gets ".png" and goes to the artifact path.
void shot(QQuickWindow* window, const QString& name) {
    // Lets animations and the scroll bar settle.
    waitUntilStill(window);
    window->grabWindow().save(artifactPath(name + QStringLiteral(".png")));
}

// Receives what the system would have opened, so no browser starts.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // The URLs the system would have opened, in order.
    QList<QUrl> urls;
public slots:
    // This must stay a slot named handle, because setUrlHandler looks it up by that name.
    void handle(const QUrl& url) { urls << url; }
};

class SettingsScreensQml : public ::testing::Test {
protected:
    // The recorder lives as long as the fixture, so a QML warning at any step of a test fails it
    // here.
    void TearDown() override {
        EXPECT_TRUE(recorder.warnings().isEmpty()) << recorder.warnings().join('\n').toStdString();
    }
    QmlWarningRecorder recorder;
};

// Cards are numbered in list order; tests look them up by the device's name.
QQuickItem* cardOf(QQuickWindow* window, const QString& deviceName) {
    // Only deviceCard1 to deviceCard9 are searched. A missing card is reported and returned as
    // nullptr.
    for (int number = 1; number < 10; ++number) {
        QQuickItem* card = findItem(window, QStringLiteral("deviceCard%1").arg(number));
        if (card && card->property("name").toString() == deviceName) return card;
    }
    ADD_FAILURE() << "no card for " << deviceName.toStdString();
    return nullptr;
}

// A missing item gives an empty string, so the comparison fails instead of crashing.
QString textOf(QQuickWindow* window, const char* name) {
    QQuickItem* item = findItem(window, QLatin1String(name));
    return item ? item->property("text").toString() : QString();
}

}  // namespace

TEST_F(SettingsScreensQml, AroundASessionInBothLanguages) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    // A real host is hosting through the same server. Its code and presence token make "Mum's
    // laptop" appear online.
    const QString hostCode = wait(host.controller->hostSession());
    const QString hostToken = wait(host.container->deviceIdentity()->presenceToken());

    QTemporaryDir dir;
    auto sessionOptions = loopbackSessionOptions(urlOf(server));
    QuorvelApp app({dir.filePath("data"), dir.filePath("docs"), sessionOptions});
    AppContainer* container = app.container();
    AppDatabase* db = container->database();

    // A returning user: two saved devices (one sharing now), their sessions, two trusted
    // controllers.
    wait(db->saveRecentDevice("987654321", "office", "Office PC", QStringLiteral("android"),
                              QString(43, QLatin1Char('q'))));
    wait(db->saveRecentDevice(hostCode, "mum", "Mum's laptop", QStringLiteral("windows"),
                              hostToken));
    // A mode starting with 'g' ("guide") is logged as controller, and "fullControl" is logged as
    // host. Both are finished and point at "mum".
    for (const char* mode : {"guide", "fullControl"}) {
        const qint64 id = wait(db->startActivityLog(mode[0] == 'g' ? "controller" : "host"));
        wait(db->updateActivityLogPeerDevice(id, "mum"));
        wait(db->finishActivityLog(id, QString::fromLatin1(mode)));
    }
    // Left unfinished, so the activity screen shows one entry as in progress.
    const qint64 running = wait(db->startActivityLog("controller"));
    wait(db->updateActivityLogPeerDevice(running, "mum"));
    // Sessions of a plausible length, in the past (straight into the file, as an older run of
    // the app would have left them).
    {
        const QString file = wait(db->databaseFile());
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(file.toUtf8().constData(), &raw), SQLITE_OK);
        // In SQLite an UPDATE's SET expressions see the row's old values. A finished row with id 2
        // therefore starts 2*86400 + 2*3000 seconds earlier and lasts 1500*2 + 42 = 3042 s, which
        // is 50m 42s.
        const char* sql =
            "UPDATE activity_log_entries SET started_at = started_at - 86400 * id - 3000 * id,"
            " ended_at = started_at - 86400 * id - 3000 * id + 1500 * id + 42"
            " WHERE ended_at IS NOT NULL";
        EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        // Exactly the two finished rows must change. The running row keeps its null end.
        EXPECT_EQ(sqlite3_changes(raw), 2) << sqlite3_errmsg(raw);
        sqlite3_close(raw);
    }
    // These two trusted controllers give the settings list its two rows.
    for (const char* id :
         {"3f2b8c1e-55aa-4c1d-9a0e-7b6c5d4e3f21", "a9d04e77-2c3b-4f5e-8a1b-0c9d8e7f6a54"})
        wait(TrustStore(db).trust(id, QStringLiteral("Controller (%1)").arg(id)));

    ASSERT_TRUE(app.start());
    QQuickWindow* window = app.window();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isExposed(); }, kDeadline));
    // The theme is allowed to load before any click, so the theme buttons start from the stored
    // mode.
    ASSERT_TRUE(QTest::qWaitFor([&] { return container->themeMode()->loaded(); }, kDeadline));
    wait(container->appLocale()->setLocale(QStringLiteral("en")));
    // A fixed window size keeps the screenshots comparable from run to run.
    window->resize(1000, 760);

    // Home: the saved devices with presence, and the credit at the bottom.
    auto* recent = qobject_cast<RecentDevicesModel*>(
        window->findChild<QObject*>(QStringLiteral("recentDevicesModel")));
    ASSERT_NE(recent, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return recent->rowCount() == 2; }, kDeadline));
    // The home screen is on top, so the model is active and asks for presence.
    EXPECT_TRUE(recent->active());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return recent->presenceOf(hostCode) == RecentDevicesModel::Presence::Online; },
        kDeadline));
    EXPECT_EQ(recent->presenceOf("987654321"), RecentDevicesModel::Presence::Offline);
    EXPECT_TRUE(shown(findItem(window, "developerCredit")));
    for (const QString language : {"en", "bn"}) {
        wait(container->appLocale()->setLocale(language));
        shot(window, "home-saved-devices-" + language);
    }
    wait(container->appLocale()->setLocale(QStringLiteral("en")));

    // The activity log of a device, newest first.
    clickItem(window, findItemIn(cardOf(window, "Mum's laptop"), "deviceCardActivity"),
              Scroll::intoView);
    ASSERT_TRUE(onTop(window, "deviceActivityScreen"));
    // Covering home must stop presence polling.
    EXPECT_FALSE(recent->active()) << "home is covered: no presence queries";
    EXPECT_FALSE(recent->poller()->polling());
    EXPECT_EQ(textOf(window, "activityTitle"), "Mum's laptop");
    // Spaces are inserted at 6 first and then at 3, so the first insertion does not shift the
    // second. "123456789" becomes "123456 789" and then "123 456 789".
    EXPECT_EQ(textOf(window, "activityCode"), QString(hostCode).insert(6, ' ').insert(3, ' '));
    // The third entry being shown means all three sessions for "mum" have loaded.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown(findItem(window, "activityEntry2")); }, kDeadline));
    EXPECT_TRUE(findItem(window, "activityEntry0")
                    ->property("subtitle")
                    .toString()
                    .endsWith(QStringLiteral(" · in progress")));
    for (const QString language : {"en", "bn"}) {
        wait(container->appLocale()->setLocale(language));
        shot(window, "activity-" + language);
    }
    // After switching to "bn", the running entry's subtitle ends in the Bengali suffix. This shows
    // that already-built delegates re-evaluate their text when the language changes.
    EXPECT_TRUE(findItem(window, "activityEntry0")
                    ->property("subtitle")
                    .toString()
                    .endsWith(QStringLiteral(" · চলছে")));
    wait(container->appLocale()->setLocale(QStringLiteral("en")));
    click(window, "activityBackButton");
    ASSERT_TRUE(onTop(window, "homeScreen"));
    EXPECT_TRUE(recent->active());

    // Delete asks first; Cancel keeps the device.
    clickItem(window, findItemIn(cardOf(window, "Office PC"), "deviceCardDelete"),
              Scroll::intoView);
    QObject* removeDialog = window->findChild<QObject*>(QStringLiteral("removeDeviceDialog"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return removeDialog->property("opened").toBool(); }, kDeadline));
    // The dialog title names the card's device.
    EXPECT_EQ(removeDialog->property("title").toString(), "Remove Office PC?");
    click(window, "removeDeviceCancelButton");
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !removeDialog->property("visible").toBool(); }, kDeadline));
    EXPECT_EQ(recent->rowCount(), 2);

    // Connect on a card opens the controller screen with its code, already connecting. Its QR
    // page says there is no camera; a code shown to the page's scanner connects.
    clickItem(window, findItemIn(cardOf(window, "Office PC"), "deviceCardConnect"),
              Scroll::intoView);
    ASSERT_TRUE(onTop(window, "controllerScreen"));
    // The card's code is passed as the page's initialCode, and the session starts waiting on it.
    EXPECT_EQ(currentPage(window)->property("initialCode").toString(), "987654321");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return container->session()->state().status() == SessionStatus::waitingForPeer; },
        kDeadline));
    // The attempt is cancelled first, so the scan page opens from an idle controller screen.
    click(window, "controllerCancelButton");
    click(window, "scanQrButton");
    ASSERT_TRUE(onTop(window, "qrScanPage"));
    EXPECT_TRUE(shown(findItem(window, "qrNoCameraLabel")));
    EXPECT_EQ(textOf(window, "qrNoCameraLabel"), "No camera found on this device.");
    for (const QString language : {"en", "bn"}) {
        wait(container->appLocale()->setLocale(language));
        shot(window, "qr-scan-" + language);
    }
    EXPECT_EQ(textOf(window, "qrNoCameraLabel"), "এই ডিভাইসে কোনো ক্যামেরা পাওয়া যায়নি।");
    wait(container->appLocale()->setLocale(QStringLiteral("en")));
    click(window, "qrTypeInsteadButton");
    ASSERT_TRUE(onTop(window, "controllerScreen"));
    // "Type instead" goes back and focuses the code field.
    EXPECT_TRUE(findItem(window, "codeField")->hasActiveFocus());

    click(window, "scanQrButton");
    ASSERT_TRUE(onTop(window, "qrScanPage"));
    auto* scanner = currentPage(window)->findChild<QrScannerModel*>();
    ASSERT_NE(scanner, nullptr);
    QVideoSink sink;
    // The test's own sink replaces any camera sink. The NV12 frame of the host's code, turned 10
    // degrees, is then decoded through the page's scanner.
    scanner->setVideoSink(&sink);
    sink.setVideoFrame(
        frameOf(photographed(hostQr(hostCode, 240), QSize(640, 480), 10, 1.0, QPointF(320, 240)),
                QVideoFrameFormat::Format_NV12));
    // Reading a code closes the scan page. The controller joins the real host, which reaches
    // awaitingConsent for that code.
    ASSERT_TRUE(onTop(window, "controllerScreen"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return host.status() == SessionStatus::awaitingConsent &&
                   container->session()->state().code() == hostCode;
        },
        kDeadline))
        << host.describe();
    click(window, "controllerCancelButton");
    popPage(window);
    ASSERT_TRUE(onTop(window, "homeScreen"));
    // Cancelling and leaving must reset the session to its initial state.
    EXPECT_EQ(container->session()->state(), SessionState::initial());

    // Settings from the gear.
    click(window, "settingsButton");
    ASSERT_TRUE(onTop(window, "settingsScreen"));
    QQuickItem* settings = currentPage(window);
    auto* trusted = settings->findChild<TrustedDevicesModel*>();
    ASSERT_NE(trusted, nullptr);
    // The page's trusted list must have read both trusted controllers before anything is clicked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return trusted->rowCount() == 2; }, kDeadline));
    shot(window, "settings-en");

    // Theme: applied at once.
    click(window, "themeDark");
    EXPECT_EQ(container->themeMode()->mode(), ThemeModeNotifier::Mode::dark);
    EXPECT_TRUE(findItem(window, "themeDark")->property("selected").toBool());
    click(window, "themeLight");
    EXPECT_EQ(container->themeMode()->mode(), ThemeModeNotifier::Mode::light);

    // The switches write the preferences.
    click(window, "idleSwitch");
    EXPECT_TRUE(container->idleViewOnly()->enabled());
    click(window, "lanSwitch");
    EXPECT_TRUE(container->lanDiscovery()->enabled());
    EXPECT_EQ(wait(db->getSetting("idle_view_only")), std::optional<QString>("true"));
    click(window, "lanSwitch");
    EXPECT_FALSE(container->lanDiscovery()->enabled());

    // Language from the drop-down: this page and home under it change at once.
    QQuickItem* languageBox = findItem(window, "languageBox");
    ASSERT_NE(languageBox, nullptr);
    // Emitting activated with index 2 acts like a user choosing "bn" in the drop-down. Index 1 is
    // used below to return to "en".
    QMetaObject::invokeMethod(languageBox, "activated", Q_ARG(int, 2));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return container->appLocale()->languageCode() == QLatin1String("bn"); }, kDeadline));
    EXPECT_EQ(languageBox->property("currentIndex").toInt(), 2);
    // shareButton is on the home page under settings. Its new text shows that pages not on top
    // switch language too.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return textOf(window, "shareButton") == QStringLiteral("আমার ডিভাইস শেয়ার করুন"); },
        kDeadline));
    EXPECT_TRUE(findItem(window, "trustedDevice0")
                    ->property("subtitle")
                    .toString()
                    .startsWith(QStringLiteral("যোগ করা হয়েছে ")));
    shot(window, "settings-bn");
    QQuickItem* body = findItem(window, "settingsBody");
    // Scrolling to contentHeight - height shows the bottom of the page for the screenshot.
    body->setProperty("contentY", body->property("contentHeight").toReal() - body->height());
    shot(window, "settings-bottom-bn");
    QMetaObject::invokeMethod(languageBox, "activated", Q_ARG(int, 1));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return textOf(window, "shareButton") == QStringLiteral("Share my device"); },
        kDeadline));
    shot(window, "settings-bottom-en");
    body->setProperty("contentY", 0);

    // Revoking: the entry goes after the list is read again.
    QSignalSpy refreshed(trusted, &TrustedDevicesModel::refreshed);
    click(window, "revokeButton0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return refreshed.count() == 1; }, kDeadline));
    EXPECT_EQ(trusted->rowCount(), 1);

    // The privacy policy, and its link opened outside the app.
    click(window, "privacyPolicyTile");
    ASSERT_TRUE(onTop(window, "privacyPolicyScreen"));
    for (const QString language : {"en", "bn"}) {
        wait(container->appLocale()->setLocale(language));
        shot(window, "privacy-" + language);
    }
    wait(container->appLocale()->setLocale(QStringLiteral("en")));
    UrlCatcher catcher;
    // The URLs are checked after the handler is removed, so the catcher must have received the
    // link during the click itself.
    QDesktopServices::setUrlHandler("https", &catcher, "handle");
    click(window, "privacyLinkButton");
    QDesktopServices::unsetUrlHandler("https");
    ASSERT_EQ(catcher.urls.size(), 1);
    EXPECT_TRUE(catcher.urls.first().toString().endsWith("/quorvel/privacy.html"));
    EXPECT_TRUE(onTop(window, "privacyPolicyScreen")) << "the app stays where it was";
    click(window, "privacyBackButton");
    ASSERT_TRUE(onTop(window, "settingsScreen"));

    // A link nothing can open: the page says so.
    const QByteArray path = qgetenv("PATH");
    QTemporaryDir emptyPath;
    // The terms link is clicked while no browser can be found. PATH is restored right after,
    // because the page's snack bar is checked afterwards.
    qputenv("PATH", emptyPath.path().toUtf8());
    qunsetenv("BROWSER");
    qunsetenv("DEFAULT_BROWSER");
    click(window, "termsTile");
    qputenv("PATH", path);
    QObject* snack = currentPage(window)->findChild<QObject*>(QStringLiteral("snackBar"));
    ASSERT_NE(snack, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return snack->property("visible").toBool(); }, kDeadline));
    EXPECT_TRUE(snack->property("text").toString().startsWith("No app on this device could open"));

    // Delete all local data: confirmed, then a fresh page with the message and empty lists.
    click(window, "deleteAllTile");
    QObject* deleteDialog = window->findChild<QObject*>(QStringLiteral("deleteAllDialog"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return deleteDialog->property("opened").toBool(); }, kDeadline));
    shot(window, "settings-delete-en");
    // Confirming replaces the settings page. The wait lasts until a different settingsScreen
    // object is on top and the stack is idle.
    click(window, "deleteAllConfirmButton");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QQuickItem* page = currentPage(window);
            return page && page != settings && page->objectName() == "settingsScreen" &&
                   stackIdle(window);
        },
        kDeadline));
    QObject* freshSnack = currentPage(window)->findChild<QObject*>(QStringLiteral("snackBar"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return freshSnack->property("text").toString() == "Local data deleted"; },
        kDeadline));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown(findItem(window, "trustedEmptyLabel")); }, kDeadline));
    // The new page starts scrolled to the top, even though the old one had been scrolled.
    EXPECT_EQ(findItem(window, "settingsBody")->property("contentY").toReal(), 0.0);
    click(window, "settingsBackButton");
    ASSERT_TRUE(onTop(window, "homeScreen"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return shown(findItem(window, "recentDevicesEmpty")); }, kDeadline));
    // The same home model now has no rows. No restart is needed.
    EXPECT_EQ(recent->rowCount(), 0);
}

// The camera view of the QR page (camera off: there is none here): what its VideoOutput
// shows reaches the scanner, and the first code read is reported once.
TEST_F(SettingsScreensQml, CameraViewFeedsTheScanner) {
    QTemporaryDir dir;
    // An empty third option is passed, so no session settings are used.
    QuorvelApp app({dir.filePath("data"), dir.filePath("docs"), {}});
    ASSERT_TRUE(app.start());
    QQmlComponent component(app.engine());
    // The URL gives the inline QML a name and base under the module's resource path.
    component.setData(R"(
        import QtQuick
        import Quorvel
        Item {
            id: root
            property alias scanner: scanner
            property alias view: view
            width: 320
            height: 240
            QrScannerModel { id: scanner }
            CameraScanView { id: view; anchors.fill: parent; scanner: scanner; cameraActive: false }
        })",
                      QUrl(QStringLiteral("qrc:/Quorvel/screens/qml/CameraScanViewTestHost.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    auto* scanner = root->property("scanner").value<QrScannerModel*>();
    ASSERT_NE(scanner, nullptr);
    // No sink is set here, so a non-null sink can only come from the view's video output.
    QVideoSink* sink = scanner->videoSink();
    ASSERT_NE(sink, nullptr) << "the view hands its video output's sink to the scanner";
    QSignalSpy detected(scanner, &QrScannerModel::detected);
    // A YUYV frame is used, turned -20 degrees, scaled 0.9 and off centre. It is shown on the
    // view's own sink.
    sink->setVideoFrame(frameOf(
        photographed(hostQr("314159265", 240), QSize(640, 480), -20, 0.9, QPointF(300, 250)),
        QVideoFrameFormat::Format_YUYV));
    ASSERT_TRUE(QTest::qWaitFor([&] { return detected.count() == 1; }, kDeadline));
    EXPECT_EQ(detected.at(0).at(0).toString(), "314159265");
    // The QML tree is destroyed while the spy, the component and the app still exist.
    root.reset();
}

#include "settings_screens_qml_test.moc"
