// Trust proofs through the server and the PIN messages between two real controllers.
#include <QSignalSpy>

#include "services/trust_store.h"
#include "support/session_pair.h"

using namespace quorvel;
using namespace quorvel::test;

namespace {

// The grant the controller holds for the host before it connects: the secret the host's trust call
// returned, a fresh random token the host never issued, or none at all.
enum class Grant { correct, wrong, none };

struct ProofCase {
    const char* name;
    Grant grant;
    // Copied into the host's trustAnswerTimeout, which bounds how long the host waits for the
    // controller's proof; proven is what verifyTrustedController is expected to return.
    int hostAnswerTimeout;  // ms
    bool proven;
};

class TrustProof : public ::testing::TestWithParam<ProofCase> {};

TEST_P(TrustProof, HostChecksTheControllersProof) {
    const ProofCase& c = GetParam();
    SignalServer server(noGracePeriod());
    SessionTimings hostTimings;
    hostTimings.trustAnswerTimeout = c.hostAnswerTimeout;
    Side host(urlOf(server), hostTimings);
    Side controller(urlOf(server));
    const QString hostId = host.deviceId();
    const QString controllerId = controller.deviceId();

    TrustStore hostStore(host.container->database());
    // trust() returns the shared secret; only the Correct and Late cases hand that same secret to
    // the controller's store.
    const QString secret = wait(hostStore.trust(controllerId, "Controller (" + controllerId + ")"));
    TrustStore controllerStore(controller.container->database());
    if (c.grant == Grant::correct) wait(controllerStore.rememberGrant(hostId, secret));
    if (c.grant == Grant::wrong)
        wait(controllerStore.rememberGrant(hostId, TrustStore::randomToken()));

    requestConnection(host, controller);
    // A trust row made through TrustStore carries a secret, so it needs no renewal, unlike the
    // secretless row in the renewal test below.
    EXPECT_FALSE(wait(host.controller->trustNeedsRenewal(controllerId)));
    // The proof runs only after requestConnection, once the host knows which controller is asking;
    // in the Late case the 0 ms timeout refuses even a correct answer.
    EXPECT_EQ(wait(host.controller->verifyTrustedController(controllerId)), c.proven);
    // A proof never changes the session by itself: the host still decides.
    EXPECT_EQ(host.status(), SessionStatus::awaitingConsent);
    // Only a proven controller is let in here, and the mode it gets is the one the host grants,
    // viewOnly.
    if (c.proven) {
        wait(host.controller->hostGrantConsent(AccessMode::viewOnly));
        EXPECT_TRUE(QTest::qWaitFor([&] { return controller.status() == SessionStatus::connected; },
                                    20'000));
        EXPECT_EQ(controller.mode(), AccessMode::viewOnly);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrustProof,
    ::testing::Values(ProofCase{"Correct", Grant::correct, 5'000, true},
                      ProofCase{"Wrong", Grant::wrong, 5'000, false},
                      ProofCase{"NoGrant", Grant::none, 5'000, false},
                      // The answer cannot arrive within 0 ms: a late proof is refused.
                      ProofCase{"Late", Grant::correct, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Trust, RenewalThenTrustOverTheLinkLetsTheControllerInNextTime) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    const QString hostId = host.deviceId();
    const QString controllerId = controller.deviceId();
    // A trust made by an older version: a row without a secret.
    wait(
        host.container->database()->trustDevice(controllerId, "Controller (" + controllerId + ")"));

    // The join code is kept so the controller can come back to the same session after ending it.
    const QString code = requestConnection(host, controller);
    EXPECT_TRUE(wait(host.controller->trustNeedsRenewal(controllerId)));
    EXPECT_FALSE(wait(host.controller->verifyTrustedController(controllerId)));
    // Trusting the connected controller needs a media link; before grantAndConnect there is none,
    // so it fails.
    EXPECT_FALSE(wait(host.controller->trustConnectedController()));  // no link yet

    grantAndConnect(host, controller, AccessMode::guide);
    // Trusting over the link writes a secret on the host, which clears the renewal flag and sends
    // the grant to the controller.
    EXPECT_TRUE(wait(host.controller->trustConnectedController()));
    EXPECT_FALSE(wait(host.controller->trustNeedsRenewal(controllerId)));
    TrustStore controllerStore(controller.container->database());
    // The grant reaches the controller's store asynchronously, so its arrival is polled rather
    // than checked once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return wait(controllerStore.grantFrom(hostId)).has_value(); },
                                10'000));

    wait(controller.controller->endSession());
    // The host must be back in waitingForPeer with signaling up before the controller rejoins with
    // the saved code.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return host.status() == SessionStatus::waitingForPeer && host.controller->signalingUp();
        },
        10'000));
    wait(controller.controller->joinSession(code));
    // Waiting for peerDeviceId makes sure the host knows who rejoined before it checks the proof.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return host.status() == SessionStatus::awaitingConsent &&
                   controller.controller->peerDeviceId().has_value();
        },
        10'000));
    // The grant stored during the first session now proves the controller.
    EXPECT_TRUE(wait(host.controller->verifyTrustedController(controllerId)));
}

TEST(Pin, RequestAndAttemptsAreRelayedUntilTheServerStopsThem) {
    // The server allows two PIN attempts per request; the third is refused.
    SignalServer server({.extraArgs = {"--pin-attempts", "2"}});
    Side host(urlOf(server));
    Side controller(urlOf(server));
    requestConnection(host, controller);

    QSignalSpy requested(controller.controller, &SessionController::pinRequested);
    QSignalSpy attempts(host.controller, &SessionController::pinAttempt);
    host.controller->requestPinFromController();
    ASSERT_TRUE(QTest::qWaitFor([&] { return requested.count() == 1; }, 10'000));

    controller.controller->submitPinAttempt(QStringLiteral("0123"));
    controller.controller->submitPinAttempt(QStringLiteral("4821"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return attempts.count() == 2; }, 10'000));
    EXPECT_EQ(attempts.at(0).at(0).toString(), QStringLiteral("0123"));
    EXPECT_EQ(attempts.at(1).at(0).toString(), QStringLiteral("4821"));

    // One guess too many: the controller shows the server's error, the host keeps its state.
    controller.controller->submitPinAttempt(QStringLiteral("1111"));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return controller.status() == SessionStatus::error; }, 10'000));
    EXPECT_EQ(controller.notifier->state().errorMessage(), QStringLiteral("too many PIN attempts"));
    // Gives a wrongly relayed third attempt time to reach the host, so the count of two and the
    // host's state mean something.
    QTest::qWait(300);
    EXPECT_EQ(attempts.count(), 2);
    EXPECT_EQ(host.status(), SessionStatus::awaitingConsent);
}

}  // namespace
