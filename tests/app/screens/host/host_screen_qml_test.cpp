// The home and host screens as QML in the real root window under the test's own Xvfb, against
// a real quorvel-signal: share, the code and QR code, the monitor tiles, screenshots in both
// themes, both languages and two window sizes, the consent and PIN dialogs driven by clicks,
// and stop sharing back to an idle home screen.
#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include "app/support/loopback_session.h"
#include "app/support/qml_window.h"
#include "providers/quorvel_app.h"
#include "screens/monitor_list.h"
#include "screens/qr_code_item.h"
#include "support/session_pair.h"

// Links the statically built QML plugin in, so the app's types and the later inline `import
// Quorvel` resolve.
Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

using namespace quorvel;
using namespace quorvel::test;

namespace {

// Twenty seconds, used as the upper bound for every wait in the test.
constexpr int kDeadline = 20'000;

// Which item took a press: a click that lands on something else than the control meant
// (a dimmer left behind by a dialog) shows up here.
struct PressProbe : QObject {
    // Last release's exclusive grabber as its class name and quoted objectName, or "nothing" when
    // no item held the point.
    QString grabber;
    // Reads the grabber on release, since the grab taken on press is still held then. Returning
    // false lets every event carry on to the window; the probe only watches.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(e);
            QObject* g = me->exclusiveGrabber(me->point(0));
            grabber =
                g ? QString::fromLatin1(g->metaObject()->className()) + " '" + g->objectName() + "'"
                  : QStringLiteral("nothing");
        }
        return false;
    }
};

// Waits for a frame first so the item's geometry is laid out, then clicks the scene point at its
// centre. Only items that declare pressed() get the check of exactly one press; for others the
// click goes unchecked. The ASSERT on a null item returns from this helper only, not from the
// calling test.
void click(QQuickWindow* window, QQuickItem* item) {
    ASSERT_NE(item, nullptr);
    waitForFrame(window);
    // Checked by the normalized signature, so the spy is only made for items that have the signal,
    // and QSignalSpy is never given a missing one.
    const bool reportsPress = item->metaObject()->indexOfSignal("pressed()") >= 0;
    std::unique_ptr<QSignalSpy> pressed;
    if (reportsPress) pressed = std::make_unique<QSignalSpy>(item, SIGNAL(pressed()));
    PressProbe probe;
    window->installEventFilter(&probe);
    // For example, an item at scene (100, 50) sized 80x40 is clicked at (140, 70); toPoint rounds
    // any half pixel.
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    // Removed before the probe, a stack object, goes out of scope at the end of this function.
    window->removeEventFilter(&probe);
    if (reportsPress) {
        EXPECT_EQ(pressed->count(), 1) << item->objectName().toStdString() << " not pressed; "
                                       << probe.grabber.toStdString() << " took the press";
    }
}

// True only if xrandr ran, finished within ten seconds, exited normally and returned 0. A missing
// binary or a timeout gives false.
bool xrandr(const QString& arguments) {
    QProcess p;
    p.start(QStringLiteral("xrandr"), QProcess::splitCommand(arguments));
    return p.waitForFinished(10'000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST(HostScreenQml, ShareConsentPinAndStop) {
    // Two monitors on the test's display, so the picker has something to choose from.
    // The first replaces the screen's own monitor, so there are exactly two.
    const bool twoMonitors =
        xrandr(QStringLiteral("--setmonitor left 960/254x1080/286+0+0 screen")) &&
        xrandr(QStringLiteral("--setmonitor right 960/254x1080/286+960+0 none"));

    // One signalling server for both ends: the app as host and the controller side both point at
    // its URL.
    SignalServer server(noGracePeriod());
    Side controller(urlOf(server));
    // The app's data and docs folders live under this directory, which is removed when the test
    // ends.
    QTemporaryDir dir;
    auto sessionOptions = loopbackSessionOptions(urlOf(server));
    QuorvelApp app({dir.filePath("data"), dir.filePath("docs"), sessionOptions});
    ASSERT_TRUE(app.start());
    QQuickWindow* window = app.window();
    // Clicks sent before the window is exposed would not reach the items.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->isExposed(); }, kDeadline));
    ASSERT_TRUE(QTest::qWaitFor([&] { return app.container()->themeMode()->loaded(); }, kDeadline));
    // The test's system language may be anything; the checks below read English.
    wait(app.container()->appLocale()->setLocale(QStringLiteral("en")));
    SessionNotifier* session = app.container()->session();
    SessionController* hostController = app.container()->sessionController();

    // A leftover state is cleared when the role screen opens.
    session->startAsController(QStringLiteral("111111111"));
    session->onError(QStringLiteral("x"));
    click(window, findItem(window, "shareButton"));
    QQuickItem* codeLabel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            codeLabel = findItem(window, "hostCodeLabel");
            // Nine digits with no leading zero, e.g. 123456789 matches and 012345678 does not.
            return shown(codeLabel) && QRegularExpression(QStringLiteral("^[1-9][0-9]{8}$"))
                                           .match(codeLabel->property("text").toString())
                                           .hasMatch();
        },
        kDeadline));
    // Kept to compare against the QR code, the later code label and the device code tiles.
    const QString code = codeLabel->property("text").toString();
    // Waits for the page transition to end so later clicks land on the settled host screen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stackIdle(window); }, kDeadline));
    EXPECT_EQ(session->state().role(), PeerRole::host);
    QQuickItem* status = findItem(window, "hostStatusLabel");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return status->property("text").toString() ==
                   QStringLiteral("Waiting for a controller to connect…");
        },
        kDeadline));
    auto* qr = qobject_cast<QrCodeItem*>(findItem(window, "hostQrCode"));
    ASSERT_NE(qr, nullptr);
    EXPECT_EQ(qr->text(), code);
    EXPECT_EQ(qr->moduleCount(), 21);  // nine digits fit the smallest symbol
    EXPECT_TRUE(shown(findItem(window, "stopSharingButton")));

    // Without two monitors the picker is skipped with a non-fatal failure; the rest of the test
    // still runs.
    if (twoMonitors) {
        QQuickItem* first = findItem(window, "monitorTile0");
        QQuickItem* second = findItem(window, "monitorTile1");
        ASSERT_TRUE(shown(first) && shown(second))
            << "monitors found: " << MonitorList().available().size();
        // Reads the width of the tile's border group. The selected tile draws 3 and the others 1,
        // and tile 0 starts selected.
        auto borderWidth = [](QQuickItem* tile) {
            return tile->property("border").value<QObject*>()->property("width").toInt();
        };
        EXPECT_EQ(borderWidth(first), 3);
        EXPECT_EQ(borderWidth(second), 1);
        // The click must change both the controller's monitor index and the tile borders.
        click(window, second);
        EXPECT_EQ(hostController->monitorIndex(), 1);
        EXPECT_EQ(borderWidth(second), 3);
        click(window, first);
        EXPECT_EQ(hostController->monitorIndex(), 0);
    } else {
        ADD_FAILURE() << "xrandr could not make two monitors; picker not checked";
    }

    // Pictures of the waiting host screen in every combination.
    for (QSize size : {QSize(800, 600), QSize(1280, 720)}) {
        window->resize(size);
        // The resize is applied asynchronously, so the size is polled.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->size() == size; }, kDeadline));
        for (auto theme : {ThemeModeNotifier::Mode::light, ThemeModeNotifier::Mode::dark}) {
            wait(app.container()->themeMode()->setMode(theme));
            for (QString language : {QStringLiteral("en"), QStringLiteral("bn")}) {
                wait(app.container()->appLocale()->setLocale(language));
                const QString waiting = language == "en"
                                            ? QStringLiteral("Waiting for a controller to connect…")
                                            : QStringLiteral("কন্ট্রোলারের সংযোগের অপেক্ষায় আছে…");
                // Waits for the status in the new language so the picture is not taken before the
                // text is retranslated.
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return status->property("text").toString() == waiting; }, kDeadline))
                    << status->property("text").toString().toStdString();
                waitUntilStill(window);
                const QString name =
                    QStringLiteral("host-%1x%2-%3-%4.png")
                        .arg(size.width())
                        .arg(size.height())
                        .arg(theme == ThemeModeNotifier::Mode::dark ? "dark" : "light", language);
                window->grabWindow().save(artifactPath(name));
            }
        }
    }
    // Restored because the dialog checks below compare English text in the light theme.
    wait(app.container()->appLocale()->setLocale(QStringLiteral("en")));
    wait(app.container()->themeMode()->setMode(ThemeModeNotifier::Mode::light));

    // A request: the consent dialog; Full Control leads to the PIN dialog.
    wait(controller.controller->joinSession(code));
    QObject* consent = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            consent = findPopup(window, "consentDialog");
            return consent && consent->property("opened").toBool();
        },
        kDeadline));
    EXPECT_EQ(status->property("text").toString(),
              QStringLiteral("Controller connected — review the request."));
    // View Only is selected when the dialog opens.
    EXPECT_TRUE(findItem(window, "consentOptionViewOnly")->property("checked").toBool());
    waitUntilStill(window);
    window->grabWindow().save(artifactPath("host-consent.png"));
    // Full Control followed by Allow leads to the PIN dialog instead of connecting.
    click(window, findItem(window, "consentOptionFullControl"));
    EXPECT_TRUE(findItem(window, "consentOptionFullControl")->property("checked").toBool());
    click(window, findItem(window, "consentAllowButton"));

    QQuickItem* pinLabel = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QObject* dialog = findPopup(window, "hostPinDialog");
            pinLabel = findItem(window, "hostPinLabel");
            return dialog && dialog->property("opened").toBool() && shown(pinLabel);
        },
        kDeadline));
    // Four digits with no leading zero.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]{3}$"))
                    .match(pinLabel->property("text").toString())
                    .hasMatch());
    // Starts with 0, so it can never match the shown PIN and is always a wrong attempt.
    controller.controller->submitPinAttempt(QStringLiteral("0123"));
    QQuickItem* error = findItem(window, "hostPinErrorLabel");
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // After one wrong attempt the message counts two more, so three in all before refusal.
            return error->property("text").toString() ==
                   QStringLiteral("Wrong PIN. 2 more tries, then the request is refused.");
        },
        kDeadline));
    waitUntilStill(window);
    window->grabWindow().save(artifactPath("host-pin.png"));

    // Cancel refuses the whole request; the host waits again under the same code.
    click(window, findItem(window, "hostPinCancelButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return session->state().status() == SessionStatus::waitingForPeer &&
                   !findPopup(window, "hostPinDialog")->property("visible").toBool();
        },
        kDeadline));
    EXPECT_EQ(codeLabel->property("text").toString(), code);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return controller.status() == SessionStatus::ended; }, kDeadline));

    // Granted: the session screen opens above the host screen once; when the controller ends
    // the session it closes and the host waits again under the same code.
    const bool sessionPage =
        QFile::exists(QStringLiteral(":/Quorvel/screens/qml/SessionScreen.qml"));
    // Clears the controller's ended state from the refused request so the waits below see the new
    // join.
    controller.notifier->reset();
    wait(controller.controller->joinSession(code));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            QObject* dialog = findPopup(window, "consentDialog");
            return dialog && dialog->property("opened").toBool();
        },
        kDeadline));
    // The previous choice of Full Control must not carry over.
    EXPECT_TRUE(findItem(window, "consentOptionViewOnly")->property("checked").toBool())
        << "each request starts from View Only";
    // Guide with Allow connects both sides directly; no PIN dialog is expected here.
    click(window, findItem(window, "consentOptionGuide"));
    click(window, findItem(window, "consentAllowButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return session->state().status() == SessionStatus::connected &&
                   controller.status() == SessionStatus::connected;
        },
        kDeadline));
    EXPECT_EQ(session->state().mode(), AccessMode::guide);
    if (sessionPage) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(window, "sessionScreen") != nullptr; },
                                    kDeadline));
        ASSERT_TRUE(QTest::qWaitFor([&] { return stackIdle(window); }, kDeadline));
    }
    // The controller ends the session; the host must close the session screen and wait again.
    wait(controller.controller->endSession());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return session->state().status() == SessionStatus::waitingForPeer &&
                   findItem(window, "sessionScreen") == nullptr && stackIdle(window) &&
                   status->property("text").toString() ==
                       QStringLiteral("Waiting for a controller to connect…");
        },
        kDeadline))
        << session->state().toString().toStdString();
    EXPECT_EQ(codeLabel->property("text").toString(), code);
    // The host view model must report no open session once the session screen is gone.
    EXPECT_FALSE(findItem(window, "hostScreen")
                     ->property("viewModel")
                     .value<QObject*>()
                     ->property("sessionOpen")
                     .toBool());

    // The host hosts again at once, and the server may still hold the controller's connection
    // for a moment: that shows up as a short extra request (peer-joined, then peer-left) which
    // the host handles like any other. Wait until none is open before using the page.
    QObject* hostModel = findItem(window, "hostScreen")->property("viewModel").value<QObject*>();
    // Kept so an extra request caused by the server still holding the controller's link can be
    // noticed; it only warns and never fails.
    const int requestsBefore = hostModel->property("requestCount").toInt();
    // Once the controller's signalling is down, no further extra request can arrive.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller.controller->signalingUp(); }, kDeadline));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !hostModel->property("prompting").toBool() &&
                   !findPopup(window, "consentDialog")->property("visible").toBool() &&
                   session->state().status() == SessionStatus::waitingForPeer;
        },
        kDeadline));
    if (hostModel->property("requestCount").toInt() != requestsBefore)
        qWarning("an extra request came and went after the session ended");

    // Stop sharing: back home, hosting stopped, the state idle again.
    click(window, findItem(window, "stopSharingButton"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return findItem(window, "hostScreen") == nullptr && !hostController->signalingUp(); },
        kDeadline))
        << "host screen " << (findItem(window, "hostScreen") != nullptr) << " signaling "
        << hostController->signalingUp();
    // The whole state must equal the initial one, not just the status.
    EXPECT_EQ(session->state(), SessionState::initial());
    EXPECT_TRUE(shown(findItem(window, "shareButton")));
    waitUntilStill(window);
    window->grabWindow().save(artifactPath("home-after-stop.png"));

    // The other role: the controller screen opens without a code; closing it leaves an idle
    // session whatever it left behind.
    if (QFile::exists(QStringLiteral(":/Quorvel/screens/qml/ControllerScreen.qml"))) {
        // The controller screen is opened from home without a code.
        click(window, findItem(window, "connectButton"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return findItem(window, "controllerScreen") != nullptr && stackIdle(window); },
            kDeadline));
        EXPECT_EQ(findItem(window, "controllerScreen")->property("initialCode").toString(),
                  QString());
        // Leaves a controller role and an error behind, which closing the screen must clear.
        session->startAsController(QStringLiteral("222222222"));
        session->onError(QStringLiteral("x"));
        QQuickItem* stack = findStack(window);
        // Pops the page through the stack's own QML pop() in its context, as a back action would.
        QQmlExpression pop(qmlContext(stack), stack, QStringLiteral("pop()"));
        pop.evaluate();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return findItem(window, "controllerScreen") == nullptr && stackIdle(window) &&
                       session->state() == SessionState::initial();
            },
            kDeadline))
            << session->state().toString().toStdString();
    }

    // The device code tiles (their settings page comes later): a new code after confirming.
    QQmlComponent component(app.engine());
    // Inline QML that wraps the tiles in a Pane above the home screen (z: 10) so clicks reach
    // them. The qrc URL only names the inline source.
    component.setData(R"(
        import QtQuick
        import QtQuick.Controls
        import Quorvel
        Pane {
            id: root
            required property AppContainer app
            property alias tiles: tiles
            z: 10
            DeviceCodeTiles { id: tiles; app: root.app; width: 600 }
        })",
                      QUrl(QStringLiteral("qrc:/Quorvel/screens/qml/DeviceCodeTilesTestHost.qml")));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    // Owned here; as a later local it is destroyed before the app and its window.
    std::unique_ptr<QObject> pane(component.createWithInitialProperties(
        {{QStringLiteral("app"), QVariant::fromValue(app.container())}}));
    ASSERT_NE(pane, nullptr) << component.errorString().toStdString();
    auto* paneItem = qobject_cast<QQuickItem*>(pane.get());
    ASSERT_NE(paneItem, nullptr);
    // Parented into the window so it is drawn and can take clicks; it gets the window's size.
    paneItem->setParentItem(window->contentItem());
    paneItem->setSize(window->size());
    QObject* tiles = pane->property("tiles").value<QObject*>();
    // Counts notice(QString) emissions from the tiles. Exactly one is expected after confirming.
    QSignalSpy notices(tiles, SIGNAL(notice(QString)));
    QQuickItem* codeText = findItem(window, "deviceCodeText");
    // The tiles show the same code the host screen used for sharing.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return codeText && codeText->property("text").toString() == code; }, kDeadline));
    // Clicking the tile only opens a confirmation dialog; the code changes on confirming.
    click(window, findItem(window, "newCodeTile"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* dialog = pane->findChild<QObject*>(QStringLiteral("newCodeDialog"));
            return dialog && dialog->property("opened").toBool();
        },
        kDeadline));
    waitUntilStill(window);
    window->grabWindow().save(artifactPath("device-code-confirm.png"));
    click(window, findItem(window, "newCodeConfirmButton"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return notices.count() == 1; }, kDeadline));
    const QString fresh = codeText->property("text").toString();
    // The new code must differ from the old one, and the notice must name it.
    EXPECT_NE(fresh, code);
    EXPECT_EQ(notices.at(0).at(0).toString(), QStringLiteral("Your new code is ") + fresh);
    waitUntilStill(window);
    window->grabWindow().save(artifactPath("device-code-new.png"));
}

}  // namespace
