// The host screen's request handling through its view models, against two real session
// controllers on a real quorvel-signal: trust, renewal, a device id that comes too late, the
// consent choices, the PIN challenge and a controller that leaves while the host decides.
#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <deque>

#include "models/errors.h"
#include "screens/accessibility_disclosure.h"
#include "screens/controller_screen_model.h"
#include "screens/home_view_model.h"
#include "screens/host_screen_model.h"
#include "screens/pin_challenge_model.h"
#include "services/signaling_client.h"
#include "services/trust_store.h"
#include "support/session_pair.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

constexpr int kDeadline = 20'000;

const QString kRenewalText = QStringLiteral(
    "This device was trusted with an older version. Approve it once more and tap \"Trust this "
    "device\" again to keep skipping the question.");
const QString kAccessibilityText = QStringLiteral(
    "The Accessibility service is off, so Full Control isn't available. Choose another access "
    "level.");

// A host screen over the host side. Dialog requests are answered from scripted lists, later
// in the event loop, as a dialog would.
struct HostScreen {
    explicit HostScreen(Side& host, HostScreenTimings timings = {}) : host(host) {
        model.setTimings(timings);
        model.setApp(host.container.get());
        QObject::connect(&model, &HostScreenModel::consentRequested, &model, [this] {
            if (consentAnswers.empty()) return;  // left open on purpose
            const int choice = consentAnswers.front();
            consentAnswers.pop_front();
            QMetaObject::invokeMethod(
                &model, [this, choice] { model.answerConsent(choice); }, Qt::QueuedConnection);
        });
        // What PinChallengeHostDialog does: a challenge model per request, its verdict handed
        // back to the screen.
        QObject::connect(&pin, &PinChallengeModel::finished, &model,
                         &HostScreenModel::answerPinChallenge);
        QObject::connect(&model, &HostScreenModel::pinChallengeRequested, &model, [this] {
            pin.setController(this->host.controller);
            pin.start();
        });
        model.componentComplete();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return !model.code().isEmpty() && model.status() == SessionStatus::waitingForPeer &&
                       host.controller->signalingUp();
            },
            kDeadline))
            << host.describe();
    }

    Side& host;
    HostScreenModel model;
    PinChallengeModel pin;
    std::deque<int> consentAnswers;
    QSignalSpy consentRequests{&model, &HostScreenModel::consentRequested};
    QSignalSpy pinRequests{&model, &HostScreenModel::pinChallengeRequested};
    QSignalSpy notices{&model, &HostScreenModel::notice};
    QSignalSpy sessionScreens{&model, &HostScreenModel::openSessionScreen};
    QSignalSpy closeRoutes{&model, &HostScreenModel::closeRoutesAbove};
};

bool waitConnected(Side& host, Side& controller) {
    return QTest::qWaitFor(
        [&] {
            return host.status() == SessionStatus::connected &&
                   controller.status() == SessionStatus::connected;
        },
        kDeadline);
}

// The host denied: it waits again under the same code, the controller's attempt ended.
void expectDenied(Side& host, Side& controller, const QString& code) {
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return host.status() == SessionStatus::waitingForPeer &&
                   controller.status() == SessionStatus::ended;
        },
        kDeadline))
        << host.describe() << " / " << controller.describe();
    EXPECT_EQ(host.code(), code);
    EXPECT_FALSE(host.mode().has_value());
}

TEST(HostScreenTrust, ProvenControllerGetsViewOnlyWithoutDialog) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    TrustStore hostStore(host.container->database());
    const QString controllerId = controller.deviceId();
    const QString secret = wait(hostStore.trust(controllerId, "Controller (" + controllerId + ")"));
    wait(TrustStore(controller.container->database()).rememberGrant(host.deviceId(), secret));

    HostScreen screen(host);
    wait(controller.controller->joinSession(screen.model.code()));
    ASSERT_TRUE(waitConnected(host, controller)) << host.describe();
    EXPECT_EQ(host.mode(), AccessMode::viewOnly);
    EXPECT_EQ(controller.mode(), AccessMode::viewOnly);
    EXPECT_EQ(screen.consentRequests.count(), 0);
    EXPECT_EQ(screen.notices.count(), 0);
    // The session screen is asked for once, and again only after it was closed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.sessionScreens.count() == 1; }, kDeadline));
    EXPECT_TRUE(screen.model.sessionOpen());
    EXPECT_FALSE(screen.model.prompting());
}

TEST(HostScreenTrust, TrustWithoutSecretShowsRenewalThenAsks) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    const QString controllerId = controller.deviceId();
    // A trust made by an older version: the row without a secret.
    wait(
        host.container->database()->trustDevice(controllerId, "Controller (" + controllerId + ")"));

    HostScreen screen(host);
    screen.consentAnswers = {static_cast<int>(AccessMode::guide)};
    QStringList seen;  // notices and dialog requests in the order they came
    QObject::connect(&screen.model, &HostScreenModel::notice, &screen.model,
                     [&](const QString& text) { seen << text; });
    QObject::connect(&screen.model, &HostScreenModel::consentRequested, &screen.model,
                     [&] { seen << QStringLiteral("dialog"); });
    wait(controller.controller->joinSession(screen.model.code()));
    ASSERT_TRUE(waitConnected(host, controller)) << host.describe();
    EXPECT_EQ(seen, QStringList({kRenewalText, QStringLiteral("dialog")}));
    EXPECT_EQ(host.mode(), AccessMode::guide);
}

// A controller whose device id is not there within the wait is asked about, trusted or not:
// here a bare signaling client that announces a trusted id only after the wait.
TEST(HostScreenTrust, DeviceIdAfterTheWaitMeansTheDialog) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    const QString trustedId = QStringLiteral("6f1c1d2e-2a57-4a34-9b1e-2d4c51a0e9b7");
    wait(TrustStore(host.container->database()).trust(trustedId, "Controller (" + trustedId + ")"));

    HostScreen screen(host);
    QElapsedTimer sinceRequest;
    QObject::connect(&screen.model, &HostScreenModel::promptingChanged, &screen.model, [&] {
        if (screen.model.prompting()) sinceRequest.start();
    });
    qint64 dialogAfter = -1;
    QObject::connect(&screen.model, &HostScreenModel::consentRequested, &screen.model,
                     [&] { dialogAfter = sinceRequest.elapsed(); });

    SignalingClient bare(urlOf(server));
    QList<SignalingMessage> received;
    QObject::connect(&bare, &SignalingClient::message, &bare,
                     [&](const SignalingMessage& m) { received << m; });
    const QString code = screen.model.code();
    wait(bare.connectAndJoin(std::nullopt, std::nullopt, PeerRole::controller, code));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialogAfter >= 0; }, kDeadline)) << host.describe();
    EXPECT_GE(dialogAfter, 1'400);
    EXPECT_FALSE(host.controller->peerDeviceId().has_value());

    // The id arriving now changes nothing: no trust challenge is sent for this request.
    bare.send(SignalingMessage::deviceId(code, trustedId));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return host.controller->peerDeviceId().has_value(); }, kDeadline));
    QTest::qWait(300);
    for (const SignalingMessage& m : received)
        EXPECT_FALSE(m.type == SignalingMessageType::pin) << m.toJsonText().toStdString();
    EXPECT_TRUE(screen.model.consentDialogOpen());
    EXPECT_EQ(host.status(), SessionStatus::awaitingConsent);
    bare.dispose();
}

// A trust proof is good only in the room it is asked in. An attacker hosts a room of its own
// claiming to be the host, where the trusted controller connects, and joins the real host's
// room claiming to be that controller; it relays the host's challenge to the controller and the
// controller's proof back. The host refuses the relayed proof and asks with the consent dialog.
TEST(HostScreenTrust, ProofRelayedFromAnotherRoomMeansTheDialog) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    const QString hostId = host.deviceId();
    const QString controllerId = controller.deviceId();
    const QString secret = wait(TrustStore(host.container->database())
                                    .trust(controllerId, "Controller (" + controllerId + ")"));
    wait(TrustStore(controller.container->database()).rememberGrant(hostId, secret));
    HostScreen screen(host);
    const QString hostRoom = screen.model.code();

    // The attacker's room, where it poses as the host.
    const QString lureRoom = hostRoom == QStringLiteral("700800900") ? QStringLiteral("700800901")
                                                                     : QStringLiteral("700800900");
    SignalingClient lure(urlOf(server));
    SignalingClient intruder(urlOf(server));
    QStringList relayedProofs;
    QObject::connect(&lure, &SignalingClient::message, &lure, [&](const SignalingMessage& m) {
        if (m.type == SignalingMessageType::peerJoined)
            lure.send(SignalingMessage::deviceId(lureRoom, hostId));
        if (m.type == SignalingMessageType::pin && m.reason &&
            m.reason->startsWith(QLatin1String(pin_text::trustAnswer))) {
            relayedProofs << m.reason->mid(6);
            intruder.send(SignalingMessage::pin(hostRoom, *m.reason));
        }
    });
    QObject::connect(&intruder, &SignalingClient::message, &intruder,
                     [&](const SignalingMessage& m) {
                         if (m.type == SignalingMessageType::peerJoined)
                             intruder.send(SignalingMessage::deviceId(hostRoom, controllerId));
                         if (m.type == SignalingMessageType::pin && m.reason &&
                             m.reason->startsWith(QLatin1String(pin_text::trustChallenge)))
                             lure.send(SignalingMessage::pin(lureRoom, *m.reason));
                     });
    wait(lure.connectAndJoin(QStringLiteral("attacker-host-key"), std::nullopt, PeerRole::host,
                             lureRoom));
    wait(controller.controller->joinSession(lureRoom));
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.controller->peerDeviceId() == hostId; },
                                kDeadline));

    wait(intruder.connectAndJoin(std::nullopt, std::nullopt, PeerRole::controller, hostRoom));
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.consentRequests.count() == 1; }, kDeadline))
        << host.describe();
    // The controller did answer the relayed challenge with a proof of its secret.
    ASSERT_EQ(relayedProofs.size(), 1);
    EXPECT_EQ(relayedProofs.front().size(), 43);
    EXPECT_EQ(host.status(), SessionStatus::awaitingConsent);
    EXPECT_FALSE(host.mode().has_value());
    EXPECT_TRUE(screen.model.consentDialogOpen());
    lure.dispose();
    intruder.dispose();
}

struct ConsentCase {
    const char* name;
    std::vector<int> answers;  // one per dialog shown
    bool accessibility;
    std::optional<AccessMode> granted;  // none: denied
    QStringList notices;
    // The desktop's own question after the app's dialog: none where the desktop asks nobody.
    std::optional<bool> desktopAllows = std::nullopt;
};

class HostScreenConsent : public ::testing::TestWithParam<ConsentCase> {};

TEST_P(HostScreenConsent, DialogAnswerDecidesTheRequest) {
    const ConsentCase& c = GetParam();
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    HostScreen screen(host);
    screen.consentAnswers.assign(c.answers.begin(), c.answers.end());
    screen.model.setAccessibilityCheck([&] { return c.accessibility; });
    int desktopQuestions = 0;
    if (c.desktopAllows) {
        // Answers later in the event loop, as the desktop's dialog would.
        screen.model.setDesktopConsent([&]() -> QCoro::Task<bool> {
            ++desktopQuestions;
            EXPECT_EQ(host.status(), SessionStatus::awaitingConsent);
            EXPECT_FALSE(screen.model.consentDialogOpen());
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
            co_return bool(*c.desktopAllows);
        });
    }
    const QString code = screen.model.code();

    wait(controller.controller->joinSession(code));
    if (c.granted) {
        ASSERT_TRUE(waitConnected(host, controller)) << host.describe();
        EXPECT_EQ(host.mode(), *c.granted);
        EXPECT_EQ(controller.mode(), *c.granted);
    } else {
        expectDenied(host, controller, code);
    }
    EXPECT_EQ(screen.consentRequests.count(), static_cast<int>(c.answers.size()));
    QStringList notices;
    for (const auto& args : screen.notices) notices << args.at(0).toString();
    EXPECT_EQ(notices, c.notices);
    EXPECT_EQ(screen.pinRequests.count(), 0);
    // Only a request the app's dialog allowed reaches the desktop's question.
    EXPECT_EQ(desktopQuestions,
              c.desktopAllows && c.answers.back() != HostScreenModel::kDeny ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostScreenConsent,
    ::testing::Values(
        ConsentCase{"Deny", {HostScreenModel::kDeny}, true, std::nullopt, {}},
        ConsentCase{"Guide", {1}, true, AccessMode::guide, {}},
        // The desktop's own dialog: allowed, the request goes on; declined there, it is denied
        // as by Deny.
        ConsentCase{"GuideAllowedByTheDesktop", {1}, true, AccessMode::guide, {}, true},
        ConsentCase{"GuideDeclinedInTheDesktopsDialog", {1}, true, std::nullopt, {}, false},
        ConsentCase{
            "DenyAsksNotTheDesktop", {HostScreenModel::kDeny}, true, std::nullopt, {}, false},
        // Full Control without the permission: the notice, the dialog again, then Guide.
        ConsentCase{"FullControlWithoutAccessibility",
                    {2, 1},
                    false,
                    AccessMode::guide,
                    {kAccessibilityText}}),
    [](const auto& info) { return std::string(info.param.name); });

// The PIN challenge behind Full Control, attempt by attempt from the real controller.
// `slow`: the controller's user takes longer than the server's approval time to type.
enum class Step { wrong, right, cancel, slow };

struct PinCase {
    const char* name;
    std::vector<Step> steps;
    bool granted;
    QStringList errorLines;  // after each wrong attempt
    int requests;            // PIN requests the controller got (the first, then one per retry)
    std::vector<std::string> serverArgs = {};
};

class HostScreenPin : public ::testing::TestWithParam<PinCase> {};

TEST_P(HostScreenPin, FullControlNeedsThePin) {
    const PinCase& c = GetParam();
    SignalServer::Options options = noGracePeriod();
    options.extraArgs.insert(options.extraArgs.end(), c.serverArgs.begin(), c.serverArgs.end());
    SignalServer server(options);
    Side host(urlOf(server));
    Side controller(urlOf(server));
    HostScreen screen(host);
    screen.consentAnswers = {static_cast<int>(AccessMode::fullControl)};
    screen.pin.setRefuseDelayMs(1'500);
    if (c.steps.empty()) screen.pin.setTimeoutMs(700);
    QSignalSpy asked(controller.controller, &SessionController::pinRequested);
    QSignalSpy finished(&screen.pin, &PinChallengeModel::finished);
    const QString code = screen.model.code();

    wait(controller.controller->joinSession(code));
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.count() == 1; }, kDeadline)) << host.describe();
    const QString pin = screen.pin.pin();
    ASSERT_EQ(pin.size(), 4);
    ASSERT_TRUE(pin.toInt() >= 1000 && pin.toInt() <= 9999) << pin.toStdString();
    EXPECT_TRUE(screen.pin.pinVisible());

    QStringList errorLines;
    QElapsedTimer sinceRefusal;
    for (Step step : c.steps) {
        if (step == Step::cancel) {
            screen.pin.cancel();
            continue;
        }
        if (step == Step::slow) {
            QTest::qWait(2'500);  // the user reading and typing, not a wait for state
            EXPECT_EQ(controller.status(), SessionStatus::awaitingConsent) << controller.describe();
            continue;
        }
        // Each attempt answers a request of its own.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return asked.count() == 1 + screen.pin.wrongAttempts() || !screen.pin.pinVisible();
            },
            kDeadline));
        // Never the PIN: PINs have no leading zero.
        const QString attempt = step == Step::right ? pin : QStringLiteral("0123");
        const int wrongBefore = screen.pin.wrongAttempts();
        controller.controller->submitPinAttempt(attempt);
        if (step == Step::wrong && wrongBefore < PinChallengeModel::kMaxWrongAttempts) {
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return screen.pin.wrongAttempts() == wrongBefore + 1; }, kDeadline));
            errorLines << screen.pin.errorText();
            if (screen.pin.wrongAttempts() == PinChallengeModel::kMaxWrongAttempts) {
                sinceRefusal.start();
                EXPECT_FALSE(screen.pin.pinVisible());
            }
        }
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, kDeadline));
    EXPECT_EQ(finished.at(0).at(0).toBool(), c.granted);
    EXPECT_EQ(errorLines, c.errorLines);
    EXPECT_EQ(asked.count(), c.requests);
    if (sinceRefusal.isValid()) {
        // The refusal is given only after the delay, and nothing typed meanwhile counted.
        EXPECT_GE(sinceRefusal.elapsed(), 1'300);
        EXPECT_EQ(screen.pin.wrongAttempts(), PinChallengeModel::kMaxWrongAttempts);
    }

    if (c.granted) {
        ASSERT_TRUE(waitConnected(host, controller)) << host.describe();
        EXPECT_EQ(host.mode(), AccessMode::fullControl);
        EXPECT_EQ(controller.mode(), AccessMode::fullControl);
    } else {
        // Refused means the request is denied, not granted at a lower level.
        expectDenied(host, controller, code);
    }
    EXPECT_EQ(screen.pinRequests.count(), 1);
}

const QString kTwoLeft = QStringLiteral("Wrong PIN. 2 more tries, then the request is refused.");
const QString kOneLeft = QStringLiteral("Wrong PIN. 1 more tries, then the request is refused.");
const QString kRefused = QStringLiteral("Too many wrong PINs — Full Control was not given.");

INSTANTIATE_TEST_SUITE_P(
    Cases, HostScreenPin,
    ::testing::Values(
        PinCase{"RightOnThirdAttempt",
                {Step::wrong, Step::wrong, Step::right},
                true,
                {kTwoLeft, kOneLeft},
                3},
        // The right PIN right after the third wrong one comes within the refusal delay.
        PinCase{"ThreeWrongThenTooLate",
                {Step::wrong, Step::wrong, Step::wrong, Step::right},
                false,
                {kTwoLeft, kOneLeft, kRefused},
                3},
        PinCase{"NoAttemptInTime", {}, false, {}, 1},
        PinCase{"CancelRefusesTheWholeRequest", {Step::cancel}, false, {}, 1},
        // The PIN dialog waits far longer than the server's approval time: a slow typist is
        // not cut off while it waits (here 1.5 s of approval time, 2.5 s per attempt).
        PinCase{"SlowTypistWithinThePinWindow",
                {Step::slow, Step::wrong, Step::slow, Step::right},
                true,
                {kTwoLeft},
                2,
                {"--approval-timeout", "1.5"}}),
    [](const auto& info) { return std::string(info.param.name); });

// One session raised to Full Control five times, each time with a wrong PIN first: the host
// asks again after the wrong one, the controller's screen opens one entry dialog per request,
// and every raise is granted (the server counts guesses per request, not per session).
TEST(HostScreenPin, RaisingToFullControlFiveTimesInOneSession) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    HostScreen screen(host);
    screen.consentAnswers = {static_cast<int>(AccessMode::guide)};
    PinChallengeModel raise;  // what the session screen's PIN dialog runs
    raise.setController(host.controller);

    // The controller's user types a wrong PIN into the first dialog of each raise and the
    // right one into the second, each answered later in the event loop as a dialog would.
    auto entry = std::make_unique<ControllerScreenModel>();
    entry->setApp(controller.container.get());
    entry->start();
    int dialogs = 0;
    QObject::connect(entry.get(), &ControllerScreenModel::showPinDialog, entry.get(), [&] {
        const QString typed = ++dialogs % 2 == 1 ? QStringLiteral("0123") : raise.pin();
        QMetaObject::invokeMethod(
            entry.get(), [&, typed] { entry->pinDialogClosed(true, typed); }, Qt::QueuedConnection);
    });

    wait(controller.controller->joinSession(screen.model.code()));
    ASSERT_TRUE(waitConnected(host, controller)) << host.describe();
    ASSERT_EQ(controller.mode(), AccessMode::guide);
    for (int i = 1; i <= 5; ++i) {
        SCOPED_TRACE(i);
        QSignalSpy finished(&raise, &PinChallengeModel::finished);
        raise.start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, kDeadline))
            << controller.describe();
        EXPECT_TRUE(finished.at(0).at(0).toBool());
        EXPECT_EQ(raise.wrongAttempts(), 1);
        EXPECT_EQ(dialogs, 2 * i);
        wait(host.controller->changeMode(AccessMode::fullControl));
        ASSERT_TRUE(QTest::qWaitFor([&] { return controller.mode() == AccessMode::fullControl; },
                                    kDeadline));
        wait(host.controller->changeMode(AccessMode::guide));
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return controller.mode() == AccessMode::guide; }, kDeadline));
    }
    EXPECT_FALSE(entry->pinDialogOpen());
    EXPECT_EQ(controller.status(), SessionStatus::connected) << controller.describe();
    entry.reset();
}

// Back from the session screen, a change inside the connected session (a new mode) does not
// push the session screen again; the next session does.
TEST(HostScreenRequest, SessionScreenIsPushedWhenTheSessionConnectsOnly) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    HostScreen screen(host);
    screen.consentAnswers = {static_cast<int>(AccessMode::guide)};
    wait(controller.controller->joinSession(screen.model.code()));
    ASSERT_TRUE(waitConnected(host, controller)) << host.describe();
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.sessionScreens.count() == 1; }, kDeadline));

    screen.model.sessionScreenClosed();
    wait(host.controller->changeMode(AccessMode::viewOnly));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return controller.mode() == AccessMode::viewOnly; }, kDeadline));
    QCoreApplication::processEvents();
    EXPECT_EQ(screen.sessionScreens.count(), 1);
    EXPECT_FALSE(screen.model.sessionOpen());

    wait(controller.controller->endSession());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return host.status() == SessionStatus::waitingForPeer && host.controller->signalingUp();
        },
        kDeadline));
    controller.notifier->reset();
    screen.consentAnswers = {static_cast<int>(AccessMode::guide)};
    wait(controller.controller->joinSession(screen.model.code()));
    ASSERT_TRUE(waitConnected(host, controller)) << host.describe();
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.sessionScreens.count() == 2; }, kDeadline));
}

TEST(HostScreenRequest, ControllerLeavingClosesTheDialogAndLaterAnswersDoNothing) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    HostScreen screen(host);
    QSignalSpy dialogs(&screen.model, &HostScreenModel::dialogsChanged);
    const QString code = screen.model.code();

    wait(controller.controller->joinSession(code));
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.model.consentDialogOpen(); }, kDeadline))
        << host.describe();
    EXPECT_TRUE(screen.model.prompting());
    EXPECT_EQ(screen.model.requestCount(), 1);
    EXPECT_EQ(screen.model.status(), SessionStatus::awaitingConsent);

    // The controller's "end" ends the attempt; the host then waits again (hosting anew).
    wait(controller.controller->leave());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return !screen.model.consentDialogOpen() &&
                   screen.model.status() == SessionStatus::waitingForPeer;
        },
        kDeadline))
        << host.describe();
    EXPECT_FALSE(screen.model.prompting());
    EXPECT_EQ(screen.model.code(), code);
    EXPECT_GE(screen.closeRoutes.count(), 1);
    EXPECT_TRUE(screen.model.choosingMonitor());

    // An answer for the request that went away is not taken for the next one.
    screen.model.answerConsent(static_cast<int>(AccessMode::fullControl));
    controller.notifier->reset();
    // The host hosts anew at once; if the server still held the old controller connection
    // then, a short extra request comes and goes first. Every request gets View Only.
    const int viewOnly = static_cast<int>(AccessMode::viewOnly);
    screen.consentAnswers = {viewOnly, viewOnly, viewOnly};
    wait(controller.controller->joinSession(code));
    ASSERT_TRUE(waitConnected(host, controller)) << host.describe();
    EXPECT_EQ(host.mode(), AccessMode::viewOnly);
    EXPECT_GE(screen.model.requestCount(), 2);
    EXPECT_EQ(screen.pinRequests.count(), 0);
}

TEST(HostScreenRequest, StopSharingLeavesAndIgnoresLaterStates) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    HostScreen screen(host);
    screen.model.close();
    EXPECT_FALSE(screen.model.shown());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !host.controller->signalingUp(); }, kDeadline));
    EXPECT_FALSE(host.controller->autoRehost());
}

TEST(HomeViewModel, RoleScreensStartAndEndWithAnIdleSession) {
    QTemporaryDir dir;
    AppContainer container({dir.filePath("data"), dir.filePath("docs")});
    HomeViewModel home;
    home.setApp(&container);
    SessionNotifier* session = container.session();
    // Something left over from an earlier session.
    session->startAsHost(QStringLiteral("123456789"));
    session->endSession();
    ASSERT_EQ(session->state().status(), SessionStatus::ended);

    EXPECT_TRUE(home.openRole());
    EXPECT_EQ(session->state(), SessionState::initial());
    EXPECT_FALSE(home.openRole()) << "a second tap opens no second screen";

    session->startAsController(QStringLiteral("123456789"));
    session->onError(QStringLiteral("Connection error."));
    home.roleClosed();
    EXPECT_EQ(session->state(), SessionState::initial());
    EXPECT_FALSE(home.roleOpen());
    EXPECT_TRUE(home.openRole());
}

}  // namespace
