// The controller screen's and the session screen's view models against real session
// controllers (and, where the flow needs one, a real quorvel-signal on 127.0.0.1).
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

#include "screens/controller_screen_model.h"
#include "screens/pin_challenge_model.h"
#include "screens/remote_cursor_item.h"
#include "screens/session_input_mapper.h"
#include "screens/session_overlay_texts.h"
#include "screens/session_screen_model.h"
#include "services/screen/bandwidth_monitor.h"
#include "services/screen/remote_cursor_tracker.h"
#include "support/session_pair.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// A side that never reaches a server: for flows driven through the notifier alone.
QUrl unusedServer() {
    return QUrl(QStringLiteral("ws://127.0.0.1:9/ws"));
}

// Closes the screen (which leaves the session) and waits until the leaving is over, so the
// side is not disposed while it is still in progress.
void closeScreen(std::unique_ptr<ControllerScreenModel>& model, Side& side) {
    model.reset();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !side.controller->signalingUp(); }, 10'000));
}

}  // namespace

TEST(ControllerScreenTexts, StatusLabelsAndErrorTexts) {
    const std::vector<std::pair<SessionStatus, QString>> labels = {
        {SessionStatus::idle, QString()},
        {SessionStatus::waitingForPeer, QStringLiteral("Connecting to host…")},
        {SessionStatus::awaitingConsent, QStringLiteral("Waiting for the host to accept…")},
        {SessionStatus::connecting, QStringLiteral("Establishing secure connection…")},
        {SessionStatus::connected, QStringLiteral("Connected.")},
        {SessionStatus::ended, QStringLiteral("Session ended.")},
        {SessionStatus::error, QStringLiteral("Connection error.")},
    };
    for (const auto& [status, label] : labels)
        EXPECT_EQ(ControllerScreenModel::statusLabelFor(status), label)
            << toString(status).toStdString();

    const std::vector<std::pair<std::optional<QString>, QString>> errors = {
        {QStringLiteral("connect-timeout"),
         QStringLiteral("Couldn't connect to the other device. Check the internet on both devices "
                        "and try again.")},
        {QStringLiteral("approval-timeout"),
         QStringLiteral("The other device didn't answer the request in time.")},
        {QStringLiteral("too many PIN attempts"),
         QStringLiteral("Too many PIN attempts. Ask the other person to start again.")},
        {std::nullopt, QStringLiteral("Connection failed.")},
        {QStringLiteral("room already has a controller"),
         QStringLiteral("room already has a controller")},
        {QString(), QString()},
    };
    for (const auto& [message, text] : errors)
        EXPECT_EQ(ControllerScreenModel::errorTextFor(message), text)
            << message.value_or("<absent>").toStdString();
}

TEST(ControllerScreen, ConnectIsEnabledAtExactlyNineCharactersOfAnyKind) {
    const std::vector<std::tuple<QString, QString, bool>> table = {
        {QStringLiteral("12345678"), QStringLiteral("12345678"), false},
        {QStringLiteral("123456789"), QStringLiteral("123456789"), true},
        {QStringLiteral("1234567890"), QStringLiteral("123456789"), true},  // no tenth
        {QStringLiteral("12 ab 34x"), QStringLiteral("12 ab 34x"), true},   // sent as typed
        {QString(), QString(), false},
    };
    for (const auto& [typed, kept, enabled] : table) {
        ControllerScreenModel model;
        model.setCode(typed);
        EXPECT_EQ(model.code(), kept);
        EXPECT_EQ(model.canConnect(), enabled) << typed.toStdString();
    }
}

// An error first shows as the busy view's "Connection error."; after Cancel the form shows the
// error's sentence, and the next connect clears it (and joins the code as typed).
TEST(ControllerScreen, ErrorIsKeptThroughCancelAndClearedByTheNextConnect) {
    SignalServer server;
    Side side(urlOf(server));
    auto screen = std::make_unique<ControllerScreenModel>();
    ControllerScreenModel& model = *screen;
    model.setApp(side.container.get());
    model.start();
    EXPECT_FALSE(model.busy());

    side.notifier->startAsController(QStringLiteral("123456789"));
    side.notifier->onError(QStringLiteral("approval-timeout"));
    EXPECT_TRUE(model.busy());
    EXPECT_EQ(model.statusLabel(), QStringLiteral("Connection error."));

    model.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.busy(); }, 5000));
    EXPECT_EQ(side.status(), SessionStatus::idle);
    EXPECT_EQ(model.errorText(),
              QStringLiteral("The other device didn't answer the request in time."));

    model.setCode(QStringLiteral("987654321"));
    model.connectToDevice();
    EXPECT_EQ(model.errorText(), QString());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return side.status() == SessionStatus::waitingForPeer; }, 10'000))
        << side.describe();
    EXPECT_EQ(side.code(), QStringLiteral("987654321"));
    EXPECT_EQ(model.statusLabel(), QStringLiteral("Connecting to host…"));
    closeScreen(screen, side);
}

TEST(ControllerScreen, InitialCodeConnectsOnceSetUpIsOver) {
    SignalServer server;
    Side side(urlOf(server));
    auto model = std::make_unique<ControllerScreenModel>();
    model->setApp(side.container.get());
    model->setInitialCode(QStringLiteral("111222333"));
    model->start();
    EXPECT_EQ(model->code(), QStringLiteral("111222333"));
    EXPECT_EQ(side.status(), SessionStatus::idle) << "not during set-up";
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return side.status() == SessionStatus::waitingForPeer; }, 10'000))
        << side.describe();
    EXPECT_EQ(side.code(), QStringLiteral("111222333"));
    closeScreen(model, side);
}

TEST(ControllerScreen, InitialCodeIsDroppedWhenTheScreenClosesFirst) {
    Side side(unusedServer());
    auto model = std::make_unique<ControllerScreenModel>();
    model->setApp(side.container.get());
    model->setInitialCode(QStringLiteral("111222333"));
    model->start();
    model.reset();  // the screen closed before the queued connect ran
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(side.status(), SessionStatus::idle);
}

// Two quick PIN requests show one dialog; Cancel and an empty Submit send nothing; a typed PIN
// reaches the host as typed.
TEST(ControllerScreen, OnePinDialogAtATimeAndOnlyNonEmptyPinsAreSent) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    requestConnection(host, controller);

    auto screen = std::make_unique<ControllerScreenModel>();
    ControllerScreenModel& model = *screen;
    model.setApp(controller.container.get());
    model.start();
    QSignalSpy dialogs(&model, &ControllerScreenModel::showPinDialog);
    QSignalSpy requests(controller.controller, &SessionController::pinRequested);
    QSignalSpy attempts(host.controller, &SessionController::pinAttempt);
    const auto request = [&](int total) {
        host.controller->requestPinFromController();
        ASSERT_TRUE(QTest::qWaitFor([&] { return requests.count() == total; }, 10'000));
    };

    request(1);
    request(2);
    EXPECT_EQ(dialogs.count(), 1);
    EXPECT_TRUE(model.pinDialogOpen());
    model.pinDialogClosed(true, QString());  // Submit on an empty field
    EXPECT_FALSE(model.pinDialogOpen());

    request(3);
    EXPECT_EQ(dialogs.count(), 2);
    model.pinDialogClosed(false, QStringLiteral("1111"));  // Cancel

    request(4);
    EXPECT_EQ(dialogs.count(), 3);
    model.pinDialogClosed(true, QStringLiteral("0482"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return attempts.count() >= 1; }, 10'000));
    EXPECT_EQ(attempts.at(0).at(0).toString(), QStringLiteral("0482"));
    QTest::qWait(200);  // nothing else is on its way
    EXPECT_EQ(attempts.count(), 1);
    closeScreen(screen, controller);
}

// An entry dialog still open when the request it answers ends closes by itself: the host's
// check was cancelled or timed out during a session (a raise to Full Control), or the request
// before the session was refused or timed out at the server.
enum class RequestEnd { hostCancelsInSession, hostTimesOutInSession, refused, approvalTimeout };

struct DialogEndCase {
    const char* name;
    RequestEnd end;
    SessionStatus controllerAfter;
};

class ControllerPinDialog : public ::testing::TestWithParam<DialogEndCase> {};

TEST_P(ControllerPinDialog, ClosesWhenItsRequestEnds) {
    const DialogEndCase& c = GetParam();
    SignalServer::Options options = noGracePeriod();
    if (c.end == RequestEnd::approvalTimeout)
        options.extraArgs.insert(options.extraArgs.end(),
                                 {"--approval-timeout", "2", "--pin-window", "2"});
    SignalServer server(options);
    Side host(urlOf(server));
    Side controller(urlOf(server));
    requestConnection(host, controller);
    const bool inSession =
        c.end == RequestEnd::hostCancelsInSession || c.end == RequestEnd::hostTimesOutInSession;
    if (inSession) grantAndConnect(host, controller, AccessMode::guide);

    auto screen = std::make_unique<ControllerScreenModel>();
    screen->setApp(controller.container.get());
    screen->start();
    QSignalSpy shown(screen.get(), &ControllerScreenModel::showPinDialog);
    QSignalSpy closed(screen.get(), &ControllerScreenModel::closePinDialog);
    PinChallengeModel check;
    check.setController(host.controller);
    if (c.end == RequestEnd::hostTimesOutInSession) check.setTimeoutMs(1'000);
    check.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.count() == 1; }, 10'000));
    EXPECT_TRUE(screen->pinDialogOpen());

    switch (c.end) {
        case RequestEnd::hostCancelsInSession:
            check.cancel();
            break;
        case RequestEnd::refused:
            wait(host.controller->hostDenyConsent());
            break;
        case RequestEnd::hostTimesOutInSession:
        case RequestEnd::approvalTimeout:
            break;  // nobody types
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return closed.count() == 1; }, 10'000))
        << controller.describe();
    EXPECT_FALSE(screen->pinDialogOpen());
    EXPECT_EQ(controller.status(), c.controllerAfter) << controller.describe();
    // The closed dialog reports nothing, and a late report of it sends nothing.
    QSignalSpy attempts(host.controller, &SessionController::pinAttempt);
    screen->pinDialogClosed(true, QStringLiteral("4821"));
    QTest::qWait(200);
    EXPECT_EQ(attempts.count(), 0);
    EXPECT_EQ(shown.count(), 1);
    closeScreen(screen, controller);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerPinDialog,
    ::testing::Values(DialogEndCase{"HostCancelsInSession", RequestEnd::hostCancelsInSession,
                                    SessionStatus::connected},
                      DialogEndCase{"HostTimesOutInSession", RequestEnd::hostTimesOutInSession,
                                    SessionStatus::connected},
                      DialogEndCase{"Refused", RequestEnd::refused, SessionStatus::ended},
                      DialogEndCase{"ApprovalTimeout", RequestEnd::approvalTimeout,
                                    SessionStatus::error}),
    [](const auto& info) { return std::string(info.param.name); });

// Pushed when the status changes to connected, once; not again for changes inside the
// connected session, also after the user went back.
TEST(ControllerScreen, ConnectedPushesTheSessionPageOnce) {
    Side side(unusedServer());
    ControllerScreenModel model;
    model.setApp(side.container.get());
    model.start();
    QSignalSpy pushes(&model, &ControllerScreenModel::openSessionPage);

    side.notifier->startAsController(QStringLiteral("123456789"));
    side.notifier->onPeerJoined();
    side.notifier->onConsentDecision(true, AccessMode::guide);
    EXPECT_EQ(pushes.count(), 0);
    side.notifier->markConnected();
    EXPECT_EQ(pushes.count(), 1);
    EXPECT_TRUE(model.sessionPageOpen());
    side.notifier->onModeChanged(AccessMode::fullControl);
    EXPECT_EQ(pushes.count(), 1);

    model.sessionPageClosed();
    EXPECT_FALSE(model.sessionPageOpen());
    side.notifier->onModeChanged(AccessMode::viewOnly);
    EXPECT_EQ(pushes.count(), 1);
    EXPECT_EQ(model.statusLabel(), QStringLiteral("Connected."));
    EXPECT_TRUE(model.busy());
}

TEST(SessionScreenTexts, BandwidthBadge) {
    const std::vector<std::pair<NetworkStats, QString>> table = {
        {{0, 0, std::nullopt}, QStringLiteral("0 kbps")},
        {{62'500, 0, std::nullopt}, QStringLiteral("500 kbps")},
        {{0, 125'000, std::nullopt}, QStringLiteral("1.0 Mbps")},
        {{100'000, 25'000, 35}, QStringLiteral("1.0 Mbps · 35ms")},
        {{124'999, 0, std::nullopt}, QStringLiteral("1000 kbps")},
        {{1'000'000, 312'500, 0}, QStringLiteral("10.5 Mbps · 0ms")},
    };
    for (const auto& [stats, text] : table) EXPECT_EQ(bandwidthText(stats), text);
}

TEST(SessionScreenTexts, MinutesSince) {
    const QDateTime since = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    const std::vector<std::pair<qint64, int>> table = {{0, 0},       {59'999, 0},     {60'000, 1},
                                                       {150'000, 2}, {3'600'000, 60}, {-5'000, 0}};
    for (const auto& [ms, minutes] : table)
        EXPECT_EQ(minutesSince(since, since.addMSecs(ms)), minutes) << ms;
}

TEST(SessionScreenTexts, DesktopBannerAndSecurityCode) {
    const std::vector<std::pair<int, int>> banners = {
        {0, SessionScreenModel::NoDesktopBanner},     {1, SessionScreenModel::ProtectedScreen},
        {3, SessionScreenModel::ProtectedScreen},     {2, SessionScreenModel::AdministratorWindow},
        {6, SessionScreenModel::AdministratorWindow}, {-1, SessionScreenModel::ProtectedScreen}};
    for (const auto& [state, banner] : banners)
        EXPECT_EQ(SessionScreenModel::desktopBannerFor(state), banner) << state;

    EXPECT_EQ(SessionScreenModel::securityCodeTextFor(std::nullopt),
              QStringLiteral("The security code isn't available yet. Try again in a moment."));
    EXPECT_EQ(SessionScreenModel::securityCodeTextFor(QStringLiteral("12345 67890")),
              QStringLiteral("Both devices should show the same code:\n\n12345 67890\n\nCompare it "
                             "with the other person (for example on the phone). If the codes are "
                             "different, someone may be listening in on this connection — end the "
                             "session."));
}

// Without a peer both roles show their empty bodies; the actions follow role and mode, and
// the page asks to close when the session ends.
TEST(SessionScreen, WithoutPeerActionsFollowRoleAndModeAndEndCloses) {
    for (const PeerRole role : {PeerRole::host, PeerRole::controller}) {
        SCOPED_TRACE(toString(role).toStdString());
        Side side(unusedServer());
        if (role == PeerRole::host)
            side.notifier->startAsHost(QStringLiteral("123456789"));
        else
            side.notifier->startAsController(QStringLiteral("123456789"));
        side.notifier->onPeerJoined();
        SessionScreenModel model;
        model.setApp(side.container.get());
        model.start();
        QSignalSpy closes(&model, &SessionScreenModel::closeRequested);

        EXPECT_EQ(model.isHost(), role == PeerRole::host);
        EXPECT_EQ(model.title(), role == PeerRole::host ? QStringLiteral("Sharing your device")
                                                        : QStringLiteral("Controlling device"));
        EXPECT_FALSE(model.hasPeer());
        EXPECT_EQ(model.compositor(), nullptr);
        EXPECT_EQ(model.cursorTrackerObject(), nullptr);
        EXPECT_EQ(model.bandwidthText(), QStringLiteral("0 kbps"));
        EXPECT_FALSE(model.connectionBannerVisible());
        EXPECT_EQ(model.desktopBanner(), SessionScreenModel::NoDesktopBanner);
        // No keyboard capture runs, so nothing is said about keys it cannot take.
        EXPECT_TRUE(model.keyCaptureNote().isEmpty());
        EXPECT_FALSE(model.showTrust()) << "no controller device id yet";
        EXPECT_EQ(model.modeIndex(), -1);

        if (role == PeerRole::host)
            side.notifier->hostGrantsConsent(AccessMode::fullControl);
        else
            side.notifier->onConsentDecision(true, AccessMode::fullControl);
        EXPECT_EQ(model.modeIndex(), int(AccessMode::fullControl));
        EXPECT_TRUE(model.fullControl());
        // Typing text is the controller's action only.
        EXPECT_EQ(model.showTypeText(), role == PeerRole::controller);
        EXPECT_EQ(model.input()->mode(), AccessMode::fullControl);

        EXPECT_EQ(closes.count(), 0);
        side.notifier->endSession();
        EXPECT_EQ(closes.count(), 1);
        model.close();
    }
}

// With a real connected session the controller's page builds its viewer, compositor, cursor
// tracker and bandwidth monitor over the peer; the badge fills in from the monitor's samples
// and closing the page leaves the session up.
TEST(SessionScreen, ControllerPageOverARealSession) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    requestConnection(host, controller);
    grantAndConnect(host, controller, AccessMode::viewOnly);
    ASSERT_EQ(controller.status(), SessionStatus::connected) << controller.describe();

    auto model = std::make_unique<SessionScreenModel>();
    model->setApp(controller.container.get());
    model->start();
    EXPECT_TRUE(model->hasPeer());
    EXPECT_NE(model->compositor(), nullptr);
    EXPECT_NE(model->cursorTrackerObject(), nullptr);
    // The round-trip time shows once the first ping has been answered (pings every 2 s).
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->bandwidthText().endsWith("ms"); }, 10'000))
        << model->bandwidthText().toStdString();

    model.reset();
    QTest::qWait(300);
    EXPECT_EQ(controller.status(), SessionStatus::connected);
    EXPECT_EQ(host.status(), SessionStatus::connected);
}

// The cursor shape follows the picture's scale within 0.6x to 2x (a picture shown at a quarter
// of its size still gets a usable pointer); the plain arrow never scales.
TEST(RemoteCursorLayer, ShapeScaleIsClampedAndTheArrowKeepsItsSize) {
    RemoteCursor cursor;
    cursor.x = 100;
    cursor.y = 40;
    cursor.hotX = 4;
    cursor.hotY = 6;
    cursor.image = QImage(32, 32, QImage::Format_ARGB32);
    const std::vector<std::pair<double, QRectF>> table = {
        {0.25, QRectF(25 - 4 * 0.6, 10 - 6 * 0.6, 32 * 0.6, 32 * 0.6)},
        {1.0, QRectF(96, 34, 32, 32)},
        {1.5, QRectF(150 - 6, 60 - 9, 48, 48)},
        {3.0, QRectF(300 - 8, 120 - 12, 64, 64)},
    };
    for (const auto& [scale, rect] : table) {
        const QRectF drawn = RemoteCursorItem::imageRect(cursor, scale);
        EXPECT_NEAR(drawn.x(), rect.x(), 1e-9) << scale;
        EXPECT_NEAR(drawn.y(), rect.y(), 1e-9) << scale;
        EXPECT_NEAR(drawn.width(), rect.width(), 1e-9) << scale;
        EXPECT_NEAR(drawn.height(), rect.height(), 1e-9) << scale;
    }
    for (const QPointF tip : {QPointF(10, 20), QPointF(500, 300)})
        EXPECT_EQ(RemoteCursorItem::arrowPath(tip.x(), tip.y()).boundingRect(),
                  QRectF(tip, QSizeF(11, 16)));
}

// The interruption banner: reconnecting wording until the server reports the other device
// gone, then whole minutes since then (0 in the first minute); in Bengali the minutes sit
// inside the sentence.
TEST(SessionScreenTexts, ConnectionBanner) {
    const QDateTime away = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
    EXPECT_EQ(SessionScreenModel::connectionBannerTextFor(std::nullopt, away),
              QStringLiteral("Connection interrupted — reconnecting… (keeps trying until you end "
                             "the session)"));
    EXPECT_EQ(SessionScreenModel::connectionBannerTextFor(away, away.addSecs(59)),
              QStringLiteral("The other device went offline 0 min ago. The session continues if "
                             "it comes back; press End to stop waiting."));
    EXPECT_TRUE(SessionScreenModel::connectionBannerTextFor(away, away.addSecs(150))
                    .startsWith(QStringLiteral("The other device went offline 2 min ago.")));

    QTranslator bengali;
    ASSERT_TRUE(bengali.load(QStringLiteral(":/i18n/quorvel_bn.qm")));
    QCoreApplication::installTranslator(&bengali);
    const QString text = SessionScreenModel::connectionBannerTextFor(away, away.addSecs(180));
    QCoreApplication::removeTranslator(&bengali);
    EXPECT_EQ(text, QStringLiteral("অন্য ডিভাইসটি 3 মিনিট আগে অফলাইন হয়েছে। ফিরে এলে সেশন চলবে; "
                                   "অপেক্ষা থামাতে End চাপুন।"));
}
