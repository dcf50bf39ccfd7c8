// ControllerScreen and SessionScreen as QML, in a real window under the test's own Xvfb: any
// QML error or warning fails the test. Both roles are opened without a peer; the controller
// screen pushes the session page when the state becomes connected and gets it back when the
// session ends. Screenshots of every step (light/dark, English/Bengali, two window sizes) go
// to $QUORVEL_TEST_ARTIFACTS.
#include <gtest/gtest.h>

#include <QtQml/qqmlextensionplugin.h>
#include <QBuffer>
#include <QDir>
#include <QLinearGradient>
#include <QPainter>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "app/support/qml_window.h"
#include "platform/system_theme.h"
#include "providers/app_theme.h"
#include "providers/language_controller.h"
#include "screens/controller_screen_model.h"
#include "screens/session_input_mapper.h"
#include "screens/session_screen_model.h"
#include "services/screen/frame_compositor.h"
#include "support/session_pair.h"

// Links the statically built Quorvel QML module into the test binary so that `import Quorvel` in
// the root below can find ControllerScreen, SessionScreen and the model types.
Q_IMPORT_QML_PLUGIN(QuorvelPlugin)

using namespace quorvel;
using namespace quorvel::test;

namespace {

// The root window keeps every pushed page on one StackView. pushController and pushSession hand
// each page the window's app and theme and push it with no transition, then return the new item to
// C++. popAll pops back to the empty initial Item. depth, busy and current are exposed as
// properties so the fixture can read the stack's state without reaching into it.
const char* const kRoot = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel

ApplicationWindow {
    id: window
    required property AppContainer app
    required property AppTheme theme
    visible: true
    Material.theme: theme.dark ? Material.Dark : Material.Light
    Material.primary: theme.primary
    Material.accent: theme.primary
    Material.background: theme.surface
    Material.foreground: theme.onSurface
    color: theme.surface

    function pushController() {
        return stack.push(controllerPage, { app: window.app, theme: window.theme },
                          StackView.Immediate)
    }
    function pushSession() {
        return stack.push(sessionPage, { app: window.app, theme: window.theme },
                          StackView.Immediate)
    }
    function popAll() { stack.pop(null, StackView.Immediate) }
    readonly property int depth: stack.depth
    readonly property bool busy: stack.busy
    readonly property Item current: stack.currentItem

    Component { id: controllerPage; ControllerScreen { } }
    Component { id: sessionPage; SessionScreen { } }
    StackView {
        id: stack
        anchors.fill: parent
        initialItem: Item { }
    }
}
)";

// A made-up desktop: wallpaper, a window with a title bar and lines of text, a task bar.
QByteArray desktopJpeg(QSize size) {
    // The picture is painted into a plain RGB32 image and then encoded to JPEG bytes, because
    // pictureOf feeds it to FrameCompositor::onPayload, which takes encoded bytes rather than a
    // QImage.
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient wallpaper(0, 0, size.width(), size.height());
    wallpaper.setColorAt(0, QColor(0x1e, 0x3c, 0x72));
    wallpaper.setColorAt(1, QColor(0x2a, 0x9d, 0x8f));
    p.fillRect(image.rect(), wallpaper);
    // The window sits one sixth in and one eighth down, at half the picture's width and height. At
    // 1920x1080 that is a 960x540 window at (320, 135).
    const QRect win(size.width() / 6, size.height() / 8, size.width() / 2, size.height() / 2);
    p.fillRect(win, QColor(0xfa, 0xfa, 0xfa));
    // The title bar is a 36-px strip across the top of the window.
    p.fillRect(QRect(win.topLeft(), QSize(win.width(), 36)), QColor(0x37, 0x47, 0x4f));
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPixelSize(18);
    p.setFont(font);
    // The title's baseline is 25 px below the window's top and 12 px in from its left edge, inside
    // the 36-px bar.
    p.drawText(win.adjusted(12, 0, 0, 0).topLeft() + QPoint(0, 25), QStringLiteral("Invoice.txt"));
    p.setPen(QColor(0x21, 0x21, 0x21));
    // There are twelve lines, 28 px apart, with the first baseline 70 px below the window's top.
    // At 1920x1080 the last baseline is at 135 + 70 + 11 × 28 = 513, well inside the window, which
    // ends at 675.
    for (int i = 0; i < 12; ++i)
        p.drawText(win.left() + 16, win.top() + 70 + i * 28,
                   QStringLiteral("Line %1 of the document on the shared computer").arg(i + 1));
    // The task bar is 48 px high across the full width. Its colour has alpha 230, so it is blended
    // over the wallpaper rather than covering it.
    p.fillRect(QRect(0, size.height() - 48, size.width(), 48), QColor(0x20, 0x20, 0x20, 230));
    // Painting has to be finished before the image is encoded below.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Quality 85 keeps the lines of text readable in the screenshots.
    image.save(&buffer, "JPG", 85);
    return bytes;
}

// One screenshot setting: the theme, the language code and the window size. tag() turns it into a
// name such as "dark-bn-1280x720", which is used both for screenshot files and for SCOPED_TRACE.
struct Look {
    bool dark;
    QString language;
    QSize size;
    QString tag() const {
        return QStringLiteral("%1-%2-%3x%4")
            .arg(dark ? "dark" : "light", language)
            .arg(size.width())
            .arg(size.height());
    }
};

// Each test gets one Side with no peer, an AppTheme and a LanguageController that follow that
// Side's container, and a QML engine that has loaded kRoot. Every QML warning is collected into
// `warnings`, and TearDown fails the test if any arrived.
class SessionScreensQml : public ::testing::Test {
protected:
    void SetUp() override {
        // No SignalServer is started in this file. The tests move the session along by calling the
        // Side's notifier and emitting its controller's signals directly.
        side = std::make_unique<Side>(QUrl(QStringLiteral("ws://127.0.0.1:9/ws")));
        systemTheme = std::make_unique<SystemTheme>();
        // The theme reads the container's theme mode, so apply() changing that mode is what flips
        // theme->dark().
        theme = std::make_unique<AppTheme>(side->container->themeMode(), systemTheme.get());
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->setOutputWarningsToStandardError(true);
        // Warnings are collected as well as printed, so that one emitted during loading, during a
        // step or during teardown still fails the test.
        QObject::connect(engine.get(), &QQmlEngine::warnings, [this](const QList<QQmlError>& w) {
            for (const QQmlError& e : w) warnings << e.toString();
        });
        language = std::make_unique<LanguageController>(side->container->appLocale(), engine.get());
        // The root declares app and theme as required properties. They must therefore be set
        // before loadData, or the window is not created and rootObjects() stays empty.
        engine->setInitialProperties({
            {QStringLiteral("app"), QVariant::fromValue(side->container.get())},
            {QStringLiteral("theme"), QVariant::fromValue(theme.get())},
        });
        // Beside the app's own QML, so the screens resolve as they do for Main.qml.
        engine->loadData(
            kRoot, QUrl(QStringLiteral("qrc:/Quorvel/screens/qml/SessionScreensTestRoot.qml")));
        ASSERT_FALSE(engine->rootObjects().isEmpty());
        // The root object is the ApplicationWindow, which is a QQuickWindow. `window` does not own
        // it; the engine does.
        window = qobject_cast<QQuickWindow*>(engine->rootObjects().first());
        ASSERT_NE(window, nullptr);
        // Grabs and synthetic clicks need an exposed window, so setup waits for it.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    void TearDown() override {
        // The pages are popped while the side, the engine and the language controller still exist.
        // invokeMethod is skipped when setup failed before the window was found.
        if (window) QMetaObject::invokeMethod(window, "popAll");
        language.reset();
        // The language controller is destroyed before the engine it was given. Warnings are
        // checked only after the engine is gone, so warnings raised while tearing down also count.
        engine.reset();
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    }

    // Stores the look's theme mode and locale through the container, waiting on each returned
    // result. It then polls until the theme and the language controller report the new values,
    // because they can follow the stored setting later. Finally it resizes the window and waits
    // for the new size to take effect.
    void apply(const Look& look) {
        wait(side->container->themeMode()->setMode(look.dark ? ThemeModeNotifier::Mode::dark
                                                             : ThemeModeNotifier::Mode::light));
        wait(side->container->appLocale()->setLocale(look.language));
        ASSERT_TRUE(QTest::qWaitFor([&] { return theme->dark() == look.dark; }, 5000));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return language->languageCode() == look.language; }, 5000));
        window->resize(look.size);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->size() == look.size; }, 5000));
    }

    // Calls one of kRoot's push functions by name. The returned QVariant carries the new page, and
    // the cast gives null if the call or the push failed.
    QQuickItem* push(const char* method) {
        QVariant item;
        QMetaObject::invokeMethod(window, method, Q_RETURN_ARG(QVariant, item));
        return qvariant_cast<QQuickItem*>(item);
    }
    // current() is the StackView's top item. settled() is true when no stack transition is
    // running, which matters before comparing items or clicking.
    QQuickItem* current() const { return qvariant_cast<QQuickItem*>(window->property("current")); }
    bool settled() const { return !window->property("busy").toBool(); }

    // Waits for the window to stop changing, then saves a grab of it as "<name>.png" under the
    // artifact folder.
    void shot(const QString& name) {
        waitUntilStill(window);
        const QImage image = window->grabWindow();
        ASSERT_FALSE(image.isNull());
        image.save(artifactPath(name + QStringLiteral(".png")));
    }

    // Clicks the centre of the item, mapped into scene coordinates. For example, a 100x40 item
    // whose scene position is (10, 20) gets its click at (60, 40).
    void clickItem(QQuickItem* item) {
        ASSERT_NE(item, nullptr);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }

    // A compositor showing the made-up desktop, kept by the test.
    std::unique_ptr<FrameCompositor> pictureOf(QSize size) {
        // The compositor is given an empty callback. Decoding may finish after onPayload returns,
        // so the image is polled until it appears.
        auto compositor = std::make_unique<FrameCompositor>([] {});
        compositor->onPayload(desktopJpeg(size));
        EXPECT_TRUE(QTest::qWaitFor([&] { return !compositor->currentImage().isNull(); }, 10'000));
        return compositor;
    }

    // Destroyed in reverse order, so the language controller and engine go before the theme, the
    // system theme and the side they were built on.
    std::unique_ptr<Side> side;
    std::unique_ptr<SystemTheme> systemTheme;
    std::unique_ptr<AppTheme> theme;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<LanguageController> language;
    // Owned by the engine, and null if setup failed before the cast.
    QQuickWindow* window = nullptr;
    QStringList warnings;
};

// The four looks cover both themes, both languages and both window sizes. The first one, light
// English at 800x600, is also used alone by the monitor test.
const std::vector<Look> kLooks = {
    {false, QStringLiteral("en"), {800, 600}},
    {true, QStringLiteral("bn"), {1280, 720}},
    {true, QStringLiteral("en"), {1280, 720}},
    {false, QStringLiteral("bn"), {800, 600}},
};

}  // namespace

// The controller's road: form, busy, error after Cancel, the session page pushed on connected
// with the host's picture, and back to the form when the session ends.
TEST_F(SessionScreensQml, ControllerScreenThroughASession) {
    // Every look runs through the same fixture, so each pass must start from a reset notifier and
    // end with the stack popped.
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.tag().toStdString());
        apply(look);
        // Clears the state the previous look's session left in the notifier.
        side->notifier->reset();
        QQuickItem* page = push("pushController");
        ASSERT_NE(page, nullptr);
        // The objectName shows the pushed item really is ControllerScreen and not some other page.
        ASSERT_EQ(page->objectName(), QStringLiteral("controllerScreen"));
        auto* model = page->findChild<ControllerScreenModel*>();
        ASSERT_NE(model, nullptr);
        QQuickItem* connectButton = findItemIn(page, QStringLiteral("controllerConnectButton"));
        ASSERT_NE(connectButton, nullptr);
        // Eight digits leave Connect disabled; nine enable it.
        model->setCode(QStringLiteral("12345678"));
        EXPECT_FALSE(connectButton->isEnabled());
        model->setCode(QStringLiteral("123456789"));
        EXPECT_TRUE(connectButton->isEnabled());
        // The field shows the model's code even though the code was set on the model and not
        // typed.
        EXPECT_EQ(findItemIn(page, QStringLiteral("codeField"))->property("text").toString(),
                  QStringLiteral("123456789"));
        shot(QStringLiteral("controller-form-") + look.tag());

        // Two PIN requests in a row: one dialog, its field focused; Submit closes it.
        emit side->controller->pinRequested();
        emit side->controller->pinRequested();
        QObject* pinDialog = page->findChild<QObject*>(QStringLiteral("pinEntryDialog"));
        ASSERT_NE(pinDialog, nullptr);
        // The field is searched for in the whole window, not under the page item. Only the dialog
        // object itself is looked up as a child of the page.
        QQuickItem* pinField = findItemIn(window->contentItem(), QStringLiteral("pinEntryField"));
        ASSERT_NE(pinField, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return pinField->hasActiveFocus(); }, 5000));
        // Key clicks go to whichever item has active focus, so these digits land in the field only
        // because it was focused above.
        for (const char c : {'4', '8', '2', '1'}) QTest::keyClick(window, c);
        EXPECT_EQ(pinField->property("text").toString(), QStringLiteral("4821"));
        shot(QStringLiteral("controller-pin-") + look.tag());
        clickItem(findItemIn(window->contentItem(), QStringLiteral("pinEntrySubmitButton")));
        // The model's flag and the dialog's visibility are waited for separately, since the dialog
        // can still be visible after the model has closed it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !model->pinDialogOpen(); }, 5000));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !pinDialog->property("visible").toBool(); }, 5000));

        // Starting as controller makes the status label visible, and its text is the model's own
        // statusLabel.
        side->notifier->startAsController(QStringLiteral("123456789"));
        QQuickItem* status = findItemIn(page, QStringLiteral("controllerStatusLabel"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return status->isVisible(); }, 5000));
        EXPECT_EQ(status->property("text").toString(), model->statusLabel());
        shot(QStringLiteral("controller-busy-") + look.tag());

        // The error is reported first and Cancel comes after it. The error label must still show
        // errorTextFor's text, so Cancel does not hide a reported error.
        side->notifier->onError(QStringLiteral("connect-timeout"));
        model->cancel();
        QQuickItem* error = findItemIn(page, QStringLiteral("controllerErrorLabel"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return error->isVisible(); }, 5000));
        EXPECT_EQ(error->property("text").toString(),
                  ControllerScreenModel::errorTextFor(QStringLiteral("connect-timeout")));
        shot(QStringLiteral("controller-error-") + look.tag());

        // Connected: the controller screen pushes the session page itself.
        side->notifier->startAsController(QStringLiteral("123456789"));
        // Peer joined, consent with Full Control, then connected: these are the steps that take
        // the controller screen to pushing the session page.
        side->notifier->onPeerJoined();
        side->notifier->onConsentDecision(true, AccessMode::fullControl);
        side->notifier->markConnected();
        // The stack must be settled as well, or current() could be read halfway through the push.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return settled() && current() &&
                       current()->objectName() == QStringLiteral("sessionScreen");
            },
            5000));
        QQuickItem* session = current();
        auto* sessionModel = session->findChild<SessionScreenModel*>();
        ASSERT_NE(sessionModel, nullptr);
        // The controller's page offers typing text and hides monitor switching. The host test
        // checks the opposite.
        EXPECT_TRUE(findItemIn(session, QStringLiteral("typeTextButton"))->isVisible());
        EXPECT_FALSE(findItemIn(session, QStringLiteral("switchMonitorButton"))->isVisible());
        auto picture = pictureOf({1920, 1080});
        // The page is shown the test's compositor, which holds the made-up 1920x1080 desktop, in
        // place of a compositor fed by the link.
        sessionModel->showCompositor(picture.get());
        QQuickItem* frame = findItemIn(session, QStringLiteral("remoteFrameView"));
        ASSERT_NE(frame, nullptr);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return frame->property("pictureSize").toSize() == QSize(1920, 1080); }, 5000));
        // pictureRect is where the picture is drawn inside the view. Its 16:9 ratio, checked to
        // within 0.01, shows the picture keeps its shape at both 800x600 and 1280x720 instead of
        // being stretched to the view.
        const QRectF rect = frame->property("pictureRect").toRectF();
        EXPECT_NEAR(rect.width() / rect.height(), 16.0 / 9.0, 0.01);
        shot(QStringLiteral("session-controller-") + look.tag());

        // The remote keyboard has the keyboard while the page is in front.
        QQuickItem* keyboard = findItemIn(session, QStringLiteral("remoteKeyboard"));
        ASSERT_NE(keyboard, nullptr);
        EXPECT_TRUE(keyboard->hasActiveFocus());
        // A click on the middle of the picture reaches the mapper in frame pixels.
        std::vector<std::string> sent;
        // Only the first of the sink's callbacks is set. Each event is recorded as "type x,y" so
        // it can be parsed back below.
        sessionModel->input()->setSink({[&](const RemoteInputEvent& e) {
                                            sent.push_back(std::to_string(int(e.type())) + " " +
                                                           std::to_string(e.x()) + "," +
                                                           std::to_string(e.y()));
                                        },
                                        {}});
        // The centre of the drawn rectangle is frame pixel (960, 540) for a 1920x1080 picture,
        // which is what `near` checks for.
        const QPointF middle = frame->mapToScene(rect.center());
        QTest::mouseClick(window, Qt::LeftButton, {}, middle.toPoint());
        ASSERT_TRUE(QTest::qWaitFor([&] { return sent.size() >= 3; }, 5000));
        // The pointer arriving there may add a hover move first; then the forced move, left
        // down, left up, all within a few pixels of the centre at this scale.
        ASSERT_LE(sent.size(), 4u);
        // Keeps the last three events, dropping the hover move if one came first.
        sent.erase(sent.begin(), sent.end() - 3);
        const auto near = [](const std::string& s, int type) {
            int t = 0, x = 0, y = 0;
            // The recorded string is read back into its type and coordinates. Any field that fails
            // to parse stays 0, and then the check fails.
            std::sscanf(s.c_str(), "%d %d,%d", &t, &x, &y);
            return t == type && std::abs(x - 960) <= 3 && std::abs(y - 540) <= 3;
        };
        EXPECT_TRUE(near(sent[0], int(RemoteInputEventType::mouseMove))) << sent[0];
        EXPECT_TRUE(near(sent[1], int(RemoteInputEventType::mouseLeftDown))) << sent[1];
        EXPECT_TRUE(near(sent[2], int(RemoteInputEventType::mouseLeftUp))) << sent[2];

        // Type text: "Type + Enter" adds a line feed, "Type" sends the text alone, an empty
        // "Type" sends nothing.
        std::vector<QString> typed;
        // Only the third, text callback is set here, so pointer events from the clicks below are
        // not recorded.
        sessionModel->input()->setSink({{}, {}, [&](const QString& t) { typed.push_back(t); }});
        // Opens the Type text dialog and waits until its field is visible and focused. It sets the
        // text directly, waits for the chosen button to be visible with the stack settled and the
        // window still, clicks the button, and then waits for the field to hide.
        const auto typeVia = [&](const char* button, const QString& text) {
            clickItem(findItemIn(session, QStringLiteral("typeTextButton")));
            QQuickItem* field = nullptr;
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    field = findItemIn(window->contentItem(), QStringLiteral("typeTextField"));
                    return field && field->isVisible() && field->hasActiveFocus();
                },
                5000));
            field->setProperty("text", text);
            QQuickItem* press = findItemIn(window->contentItem(), QLatin1String(button));
            ASSERT_TRUE(QTest::qWaitFor([&] { return settled() && press->isVisible(); }, 5000));
            waitUntilStill(window);  // the dialog's opening animation
            clickItem(press);
            ASSERT_TRUE(QTest::qWaitFor([&] { return !field->isVisible(); }, 5000));
        };
        typeVia("typeTextEnterButton", QStringLiteral("abc"));
        typeVia("typeTextTypeButton", QStringLiteral("xyz"));
        // An empty text is sent through "Type" too, and the expectation below shows it adds
        // nothing to `typed`.
        typeVia("typeTextTypeButton", QString());
        // "Type + Enter" gives "abc\n" and "Type" gives "xyz" with no line feed. The empty text
        // adds no third entry.
        EXPECT_EQ(typed, (std::vector<QString>{QStringLiteral("abc\n"), QStringLiteral("xyz")}));
        ASSERT_TRUE(QTest::qWaitFor([&] { return keyboard->hasActiveFocus(); }, 5000))
            << "the remote keyboard takes the keyboard back";

        // The host raises to Full Control: its PIN request opens the entry dialog over the
        // session page, ready for typing; the host's check ending closes it again.
        emit side->controller->pinRequested();
        // The same pinEntryDialog found on the form is reused over the session page. It must be
        // both opened and holding focus in its field.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return pinDialog->property("opened").toBool() && pinField->hasActiveFocus(); },
            5000));
        EXPECT_TRUE(model->pinDialogOpen());
        shot(QStringLiteral("session-controller-pin-") + look.tag());
        // The host ending its check closes the dialog without Submit being pressed, and the
        // model's flag clears as well.
        emit side->controller->pinRequestEnded();
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !pinDialog->property("visible").toBool(); }, 5000));
        EXPECT_FALSE(model->pinDialogOpen());

        // The session ends: the page goes, the form is back.
        side->notifier->endSession();
        // Ending the session pops the session page, leaving the very same controller page item on
        // top.
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled() && current() == page; }, 5000));
        EXPECT_FALSE(model->busy());
        EXPECT_FALSE(model->sessionPageOpen());
        // Empties the stack so the next look pushes a fresh controller page.
        QMetaObject::invokeMethod(window, "popAll");
    }
}

// The host's page: preview with the guide dot and a tap ripple, the mode selector showing the
// session's mode.
TEST_F(SessionScreensQml, HostSessionScreen) {
    // The host side reaches connected through the notifier alone: host started, peer joined, Guide
    // granted, connected. The session page is then pushed directly, without the controller screen.
    for (const Look& look : kLooks) {
        SCOPED_TRACE(look.tag().toStdString());
        apply(look);
        side->notifier->reset();
        side->notifier->startAsHost(QStringLiteral("123456789"));
        side->notifier->onPeerJoined();
        side->notifier->hostGrantsConsent(AccessMode::guide);
        side->notifier->markConnected();
        QQuickItem* page = push("pushSession");
        ASSERT_NE(page, nullptr);
        auto* model = page->findChild<SessionScreenModel*>();
        ASSERT_NE(model, nullptr);
        EXPECT_TRUE(model->isHost());
        // The host's page offers monitor switching and hides typing text, the reverse of the
        // controller's page.
        EXPECT_TRUE(findItemIn(page, QStringLiteral("switchMonitorButton"))->isVisible());
        EXPECT_FALSE(findItemIn(page, QStringLiteral("typeTextButton"))->isVisible());
        shot(QStringLiteral("session-host-starting-") + look.tag());

        // A 1280x1024 picture is used, which is not 16:9, so the host's preview is shown with a
        // different shape than the controller's.
        auto picture = pictureOf({1280, 1024});
        model->showCompositor(picture.get());
        QQuickItem* frame = findItemIn(page, QStringLiteral("remoteFrameView"));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return frame->property("pictureSize").toSize() == QSize(1280, 1024); }, 5000));
        // The guide dot and the tap ripple are driven by emitting the host controller's signals
        // directly, in frame pixels.
        emit side->controller->guideCursorMove(700, 400);
        emit side->controller->tapIndicator(400, 300);
        QTest::qWait(150);  // the ripple part-way through its animation, for the picture
        shot(QStringLiteral("session-host-") + look.tag());

        // The selector follows the session's mode.
        QQuickItem* guide = findItemIn(page, QStringLiteral("hostModeGuide"));
        ASSERT_NE(guide, nullptr);
        EXPECT_TRUE(guide->property("selected").toBool());

        // Full Control goes through the PIN check; refused (here: no controller to ask), the
        // mode and the selection stay Guide.
        QObject* pinDialog = page->findChild<QObject*>(QStringLiteral("hostPinDialog"));
        ASSERT_NE(pinDialog, nullptr);
        // The dialog is a QML object with no C++ member to point at, so the spy uses the signal's
        // string signature.
        QSignalSpy verdicts(pinDialog, SIGNAL(finished(bool)));
        clickItem(findItemIn(page, QStringLiteral("hostModeFullControl")));
        // With no real controller to answer, the PIN check finishes exactly once, with false.
        ASSERT_TRUE(QTest::qWaitFor([&] { return verdicts.count() == 1; }, 5000));
        EXPECT_FALSE(verdicts.at(0).at(0).toBool());
        EXPECT_EQ(side->notifier->state().mode(), AccessMode::guide);
        EXPECT_TRUE(guide->property("selected").toBool());
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return !pinDialog->property("visible").toBool(); }, 5000));

        // Under this Xvfb there is one monitor: a message instead of the picker.
        QObject* snack = page->findChild<QObject*>(QStringLiteral("snackBar"));
        ASSERT_NE(snack, nullptr);
        clickItem(findItemIn(page, QStringLiteral("switchMonitorButton")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return snack->property("visible").toBool(); }, 5000));
        EXPECT_EQ(snack->property("text").toString(),
                  QCoreApplication::translate("SessionScreen", "Only one monitor is connected."));
        // The selection is checked with no wait, so a mode change set on the notifier reaches the
        // selector straight away.
        side->notifier->changeMode(AccessMode::viewOnly);
        EXPECT_FALSE(guide->property("selected").toBool());
        EXPECT_TRUE(
            findItemIn(page, QStringLiteral("hostModeViewOnly"))->property("selected").toBool());
        // Pops the session page and waits for the stack to settle before the next look.
        QMetaObject::invokeMethod(window, "popAll");
        ASSERT_TRUE(QTest::qWaitFor([&] { return settled(); }, 5000));
    }
}

// With more than one monitor, Switch monitor opens the picker (index 0 selected) and a pick
// switches the shared monitor. The test's Xvfb gets two extra RandR monitors for this.
TEST_F(SessionScreensQml, SwitchMonitorPicksFromThePicker) {
    // Returns true only when xrandr exits with status 0.
    const auto xrandr = [](const QStringList& args) {
        return QProcess::execute(QStringLiteral("xrandr"), args) == 0;
    };
    const QSize screen = window->screen()->size();
    // The text is xrandr's "width/mm x height/mm" geometry. For a 1280x1024 screen it gives
    // "640/100x1024/100", so the two monitors split the screen into left and right halves.
    const QString half =
        QStringLiteral("%1/100x%2/100").arg(screen.width() / 2).arg(screen.height());
    // The test is skipped, not failed, when the display cannot take the extra monitors.
    if (!xrandr({"--setmonitor", "QuorvelLeft", half + "+0+0", "none"}) ||
        !xrandr({"--setmonitor", "QuorvelRight",
                 half + QStringLiteral("+%1+0").arg(screen.width() / 2), "none"}))
        GTEST_SKIP() << "xrandr cannot add monitors on this display";
    // The destructor removes both monitors when the test body leaves, whether it returns normally
    // or through a failed ASSERT.
    struct Restore {
        std::function<bool(const QStringList&)> run;
        ~Restore() {
            run({"--delmonitor", "QuorvelLeft"});
            run({"--delmonitor", "QuorvelRight"});
        }
    } restore{xrandr};

    apply(kLooks.front());
    side->notifier->startAsHost(QStringLiteral("123456789"));
    side->notifier->onPeerJoined();
    // The host is connected in View Only. Monitor switching is tested here without any guide
    // input.
    side->notifier->hostGrantsConsent(AccessMode::viewOnly);
    side->notifier->markConnected();
    QQuickItem* page = push("pushSession");
    ASSERT_NE(page, nullptr);
    // With three monitors present, Switch monitor opens the picker instead of showing the
    // one-monitor message.
    clickItem(findItemIn(page, QStringLiteral("switchMonitorButton")));
    QQuickItem* tile = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return (tile = findItemIn(window->contentItem(), QStringLiteral("monitorTile1"))); },
        5000));
    QQuickItem* first = findItemIn(window->contentItem(), QStringLiteral("monitorTile0"));
    ASSERT_NE(first, nullptr);
    // The picker opens with the currently shared monitor, index 0, selected.
    EXPECT_TRUE(first->property("selected").toBool());
    ASSERT_TRUE(QTest::qWaitFor([&] { return tile->isVisible() && settled(); }, 5000));
    shot(QStringLiteral("session-host-switch-monitor"));
    clickItem(tile);
    // Picking the second tile switches the host controller's shared monitor to index 1.
    ASSERT_TRUE(QTest::qWaitFor([&] { return side->controller->monitorIndex() == 1; }, 5000));
    // The picker closes after the pick, so its tiles no longer exist.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !findItemIn(window->contentItem(), QStringLiteral("monitorTile1")); }, 5000));
}
