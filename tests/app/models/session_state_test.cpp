/*
 * Tests the session state machine behind SessionNotifier and the SessionState value it publishes.
 * Each table row first drives a fresh notifier to its start state through public calls only, then
 * applies one operation and compares the whole resulting state. Other tests check that host-only
 * operations throw StateError on a controller without changing anything, and that stateChanged
 * fires only on a real change. The rest cover copyWith, equality and toString, and the wire names
 * of AccessMode and PeerRole.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <functional>

#include "models/errors.h"
#include "models/session_state.h"
#include "providers/session_notifier.h"

using namespace quorvel;

namespace {

// Fields in order: role, code, status, mode, peer-connected flag, error message. A host that has
// only started has no peer, so the flag is false.
SessionState hostWaiting() {
    return {PeerRole::host,
            QStringLiteral("123456789"),
            SessionStatus::waitingForPeer,
            std::nullopt,
            false,
            std::nullopt};
}

// A name for the failure text, the state to start from, the one operation under test, and the
// state expected afterwards.
struct Transition {
    const char* name;
    SessionState from;
    std::function<void(SessionNotifier&)> op;
    SessionState expected;
};

class SessionTransitions : public testing::TestWithParam<Transition> {};

// Drives the notifier into `from` through its public operations only.
void reach(SessionNotifier& n, const SessionState& s) {
    n.reset();
    if (s.role() == PeerRole::host) n.startAsHost(*s.code());
    if (s.role() == PeerRole::controller) n.startAsController(*s.code());
    if (s.status() == SessionStatus::awaitingConsent || s.status() == SessionStatus::connecting ||
        s.status() == SessionStatus::connected)
        n.onPeerJoined();
    if (s.status() == SessionStatus::connecting || s.status() == SessionStatus::connected) {
        // A host at connecting or connected must carry a mode here, since it is dereferenced for
        // the grant.
        if (s.role() == PeerRole::host)
            n.hostGrantsConsent(*s.mode());
        else
            n.onConsentDecision(true, s.mode());
    }
    if (s.status() == SessionStatus::connected) n.markConnected();
    if (s.status() == SessionStatus::ended) n.endSession();
    if (s.status() == SessionStatus::error) n.onError(*s.errorMessage());
    // A failed ASSERT inside a helper returns only from the helper, so the caller still applies
    // the operation and reports the row as well.
    ASSERT_EQ(n.state(), s) << n.state().toString().toStdString();
}

TEST_P(SessionTransitions, MovesToExpectedState) {
    const Transition& t = GetParam();
    SessionNotifier n;
    reach(n, t.from);
    t.op(n);
    EXPECT_EQ(n.state(), t.expected) << t.name << ": got " << n.state().toString().toStdString();
}

const QString kCode = QStringLiteral("123456789");
// The peer flag is true from the peer's join onward. Mode is present only after consent.
const SessionState kHostAwaiting{PeerRole::host, kCode, SessionStatus::awaitingConsent,
                                 std::nullopt,   true,  std::nullopt};
const SessionState kHostConnected{PeerRole::host,    kCode, SessionStatus::connected,
                                  AccessMode::guide, true,  std::nullopt};
const SessionState kCtrlAwaiting{PeerRole::controller, kCode, SessionStatus::awaitingConsent,
                                 std::nullopt,         true,  std::nullopt};
const SessionState kCtrlConnecting{PeerRole::controller,    kCode, SessionStatus::connecting,
                                   AccessMode::fullControl, true,  std::nullopt};

// Worth noting: a repeated peer join on a connected host is a no-op. Deny and backToWaiting both
// return the host to hostWaiting(), clearing the peer flag. backToWaiting leaves a controller
// untouched. A refusal ends the session and clears the mode but keeps the peer flag. An allow
// without a mode keeps the old one, and error and end keep mode and peer.
INSTANTIATE_TEST_SUITE_P(
    Table, SessionTransitions,
    testing::Values(
        Transition{"startAsHost", {}, [](auto& n) { n.startAsHost(kCode); }, hostWaiting()},
        Transition{"startAsController",
                   {},
                   [](auto& n) { n.startAsController(kCode); },
                   {PeerRole::controller, kCode, SessionStatus::waitingForPeer, std::nullopt, false,
                    std::nullopt}},
        Transition{"peer joins", hostWaiting(), [](auto& n) { n.onPeerJoined(); }, kHostAwaiting},
        Transition{"second peer-joined changes nothing", kHostConnected,
                   [](auto& n) { n.onPeerJoined(); }, kHostConnected},
        Transition{"grant",
                   kHostAwaiting,
                   [](auto& n) { n.hostGrantsConsent(AccessMode::guide); },
                   {PeerRole::host, kCode, SessionStatus::connecting, AccessMode::guide, true,
                    std::nullopt}},
        Transition{"deny returns to waiting", kHostAwaiting, [](auto& n) { n.hostDeniesConsent(); },
                   hostWaiting()},
        Transition{"backToWaiting clears mode, error and peer", kHostConnected,
                   [](auto& n) { n.backToWaiting(); }, hostWaiting()},
        Transition{"backToWaiting on controller changes nothing", kCtrlConnecting,
                   [](auto& n) { n.backToWaiting(); }, kCtrlConnecting},
        Transition{
            "refusal ends and clears the mode",
            kCtrlConnecting,
            [](auto& n) { n.onConsentDecision(false, AccessMode::guide); },
            {PeerRole::controller, kCode, SessionStatus::ended, std::nullopt, true, std::nullopt}},
        Transition{"allow without mode keeps the old mode", kCtrlConnecting,
                   [](auto& n) { n.onConsentDecision(true, std::nullopt); }, kCtrlConnecting},
        Transition{"allow with mode",
                   kCtrlAwaiting,
                   [](auto& n) { n.onConsentDecision(true, AccessMode::viewOnly); },
                   {PeerRole::controller, kCode, SessionStatus::connecting, AccessMode::viewOnly,
                    true, std::nullopt}},
        Transition{"connected",
                   kCtrlConnecting,
                   [](auto& n) { n.markConnected(); },
                   {PeerRole::controller, kCode, SessionStatus::connected, AccessMode::fullControl,
                    true, std::nullopt}},
        Transition{"host changes mode",
                   kHostConnected,
                   [](auto& n) { n.changeMode(AccessMode::fullControl); },
                   {PeerRole::host, kCode, SessionStatus::connected, AccessMode::fullControl, true,
                    std::nullopt}},
        Transition{"controller hears mode",
                   kCtrlConnecting,
                   [](auto& n) { n.onModeChanged(AccessMode::guide); },
                   {PeerRole::controller, kCode, SessionStatus::connecting, AccessMode::guide, true,
                    std::nullopt}},
        Transition{"error keeps the rest",
                   kHostConnected,
                   [](auto& n) { n.onError(QStringLiteral("connect-timeout")); },
                   {PeerRole::host, kCode, SessionStatus::error, AccessMode::guide, true,
                    QStringLiteral("connect-timeout")}},
        Transition{
            "end keeps the rest",
            kHostConnected,
            [](auto& n) { n.endSession(); },
            {PeerRole::host, kCode, SessionStatus::ended, AccessMode::guide, true, std::nullopt}},
        Transition{"reset", kHostConnected, [](auto& n) { n.reset(); }, SessionState::initial()}));

// Each host-only call on a controller must throw StateError with exactly this text, and the state
// compared afterwards shows the throw comes before any change. Returning normally is recorded with
// ADD_FAILURE.
TEST(SessionNotifier, HostOnlyOperationsRefuseOtherRoles) {
    struct Case {
        std::function<void(SessionNotifier&)> op;
        const char* message;
    };
    const Case cases[] = {
        {[](auto& n) { n.hostGrantsConsent(AccessMode::viewOnly); },
         "only the host may grant consent"},
        {[](auto& n) { n.hostDeniesConsent(); }, "only the host may deny consent"},
        {[](auto& n) { n.changeMode(AccessMode::guide); },
         "only the host may change the access mode"},
    };
    for (const Case& c : cases) {
        SessionNotifier n;
        n.startAsController(kCode);
        const SessionState before = n.state();
        try {
            c.op(n);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const StateError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(n.state(), before);
    }
}

// The spy records only changes: startAsHost and the first join emit, while the second join leaves
// an equal state and emits nothing. at(1).at(0) is the first argument of the second emission.
TEST(SessionNotifier, PublishesEveryNewState) {
    SessionNotifier n;
    QSignalSpy spy(&n, &SessionNotifier::stateChanged);
    n.startAsHost(kCode);
    n.onPeerJoined();
    n.onPeerJoined();  // no change, no event
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(spy.at(1).at(0).value<SessionState>().status(), SessionStatus::awaitingConsent);
}

// clearMode wins over a mode given in the same call, and empty parameters give an equal copy.
// Equality compares the error message, but toString leaves it out, so a and b differ yet print
// alike.
TEST(SessionState, CopyWithAndEquality) {
    const SessionState s = kHostConnected;
    EXPECT_FALSE(s.copyWith({.mode = AccessMode::fullControl, .clearMode = true}).mode());
    EXPECT_EQ(s.copyWith({}), s);

    const SessionState a = s.copyWith({.errorMessage = QStringLiteral("a")});
    const SessionState b = s.copyWith({.errorMessage = QStringLiteral("b")});
    EXPECT_NE(a, b);
    EXPECT_EQ(a.toString(), b.toString());
    EXPECT_EQ(s.toString(),
              "SessionState(role: PeerRole.host, code: 123456789, status: SessionStatus.connected, "
              "mode: AccessMode.guide, peerConnected: true)");
}

// Wire names round-trip for all three modes and match exactly and case-sensitively. An unknown
// name raises ArgumentError carrying the bad text. Idle has no wire form in either direction:
// reading it is an ArgumentError, writing it a StateError.
TEST(SessionModelWire, AccessModeAndRole) {
    for (AccessMode m : {AccessMode::viewOnly, AccessMode::guide, AccessMode::fullControl})
        EXPECT_EQ(accessModeFromWire(accessModeWire(m)), m);
    for (const char* bad : {"ViewOnly", "", "full_control"}) {
        try {
            accessModeFromWire(QLatin1String(bad));
            ADD_FAILURE() << bad;
        } catch (const ArgumentError& e) {
            EXPECT_EQ(e.message(), QStringLiteral("unknown AccessMode wire value: ") + bad);
        }
    }
    EXPECT_EQ(peerRoleFromWire(QStringLiteral("controller")), PeerRole::controller);
    EXPECT_THROW(peerRoleFromWire(QStringLiteral("idle")), ArgumentError);
    try {
        peerRoleWire(PeerRole::idle);
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "idle has no wire representation");
    }
}

}  // namespace
