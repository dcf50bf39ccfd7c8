/*
 * Tests the JSON wire format of SignalingMessage in both directions. A parameterised table pins
 * the exact text each factory writes, including key order and omitted keys. It then parses that
 * text back and compares, after clearing the three join-only fields that reading does not restore.
 * Other tests cover lenient reading of empty and null fields, rejected inputs that raise
 * ArgumentError, and the round trip of every type name.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "models/errors.h"
#include "models/signaling_message.h"

using namespace quorvel;

namespace {

const QString kRoom = QStringLiteral("123456789");

// An invalid literal would give an empty object here, since QJsonDocument::fromJson yields a null
// document on a parse error.
QJsonObject parse(const char* text) {
    return QJsonDocument::fromJson(text).object();
}

struct WireCase {
    const char* name;
    SignalingMessage message;
    // Compared as a std::string, so key order, escaping and every omitted key matter.
    const char* json;  // exact wire text, keys in order
};

class SignalingWire : public testing::TestWithParam<WireCase> {};

TEST_P(SignalingWire, WritesExactTextAndReadsBack) {
    const WireCase& c = GetParam();
    EXPECT_EQ(c.message.toJsonText().toStdString(), c.json) << c.name;
    // Reading back checks that the text written is also what fromJson accepts.
    const SignalingMessage back = SignalingMessage::fromJson(parse(c.json));
    // hostKey, presenceToken and resume are never read back by the app.
    SignalingMessage expected = c.message;
    // Clearing hostKey, presenceToken and resume lets the round trip compare only the fields
    // fromJson restores.
    expected.hostKey.reset();
    expected.presenceToken.reset();
    expected.resume.reset();
    EXPECT_EQ(back, expected) << c.name;
}

// No factory is used for ice servers, so the message is built field by field with a list of one
// map.
SignalingMessage withIceServers() {
    SignalingMessage m;
    m.type = SignalingMessageType::iceServers;
    m.room = kRoom;
    m.iceServers = QList<QVariantMap>{{{"urls", "stun:127.0.0.1:3478"}}};
    return m;
}

// A resumed message carries the host's current mode.
SignalingMessage resumedWithMode() {
    SignalingMessage m;
    m.type = SignalingMessageType::resumed;
    m.room = kRoom;
    m.mode = AccessMode::guide;
    return m;
}

// Rows to note: a controller join writes no host key, token or resume. A refused consent writes
// neither mode nor "allow", while an allowed one writes mode before allow. Device id and pin carry
// their text in "reason". In the offer row the raw string keeps the JSON escapes for CR and LF.
INSTANTIATE_TEST_SUITE_P(
    Table, SignalingWire,
    testing::Values(
        WireCase{
            "host join",
            SignalingMessage::join(kRoom, PeerRole::host, QStringLiteral("K"), QStringLiteral("P"),
                                   QStringLiteral("R")),
            R"({"type":"join","room":"123456789","role":"host","hostKey":"K","presenceToken":"P","resume":"R"})"},
        WireCase{"controller join", SignalingMessage::join(kRoom, PeerRole::controller),
                 R"({"type":"join","room":"123456789","role":"controller"})"},
        WireCase{"consent allowed", SignalingMessage::consent(kRoom, true, AccessMode::fullControl),
                 R"({"type":"consent","room":"123456789","mode":"fullControl","allow":true})"},
        WireCase{"consent refused has no allow key", SignalingMessage::consent(kRoom, false),
                 R"({"type":"consent","room":"123456789"})"},
        WireCase{"offer", SignalingMessage::offer(kRoom, QStringLiteral("v=0\r\n")),
                 R"({"type":"offer","room":"123456789","sdp":"v=0\r\n"})"},
        WireCase{"answer", SignalingMessage::answer(kRoom, QStringLiteral("v=0")),
                 R"({"type":"answer","room":"123456789","sdp":"v=0"})"},
        WireCase{
            "candidate",
            SignalingMessage::iceCandidate(
                kRoom, QJsonObject{{"candidate", "candidate:1 1 udp 1 127.0.0.1 5000 typ host"},
                                   {"sdpMLineIndex", 0},
                                   {"sdpMid", "0"}}),
            R"({"type":"ice-candidate","room":"123456789","candidate":{"candidate":"candidate:1 1 udp 1 127.0.0.1 5000 typ host","sdpMLineIndex":0,"sdpMid":"0"}})"},
        WireCase{"mode change", SignalingMessage::modeChange(kRoom, AccessMode::viewOnly),
                 R"({"type":"mode-change","room":"123456789","mode":"viewOnly"})"},
        WireCase{"end", SignalingMessage::end(kRoom), R"({"type":"end","room":"123456789"})"},
        WireCase{"device id travels in reason",
                 SignalingMessage::deviceId(kRoom, QStringLiteral("d-1")),
                 R"({"type":"device-id","room":"123456789","reason":"d-1"})"},
        WireCase{"pin", SignalingMessage::pin(kRoom, QStringLiteral("TRUST?abc")),
                 R"({"type":"pin","room":"123456789","reason":"TRUST?abc"})"},
        WireCase{
            "contact", SignalingMessage::contact(kRoom, {{"code", "987654321"}, {"deviceId", "d"}}),
            R"({"type":"contact","room":"123456789","card":{"code":"987654321","deviceId":"d"}})"},
        WireCase{
            "ice servers", withIceServers(),
            R"({"type":"ice-servers","room":"123456789","iceServers":[{"urls":"stun:127.0.0.1:3478"}]})"},
        WireCase{"resumed", resumedWithMode(),
                 R"({"type":"resumed","room":"123456789","mode":"guide"})"}));

// Reading is lenient in three ways: an empty mode is absent, a null allow reads as false, and
// unknown keys such as "extra" are skipped.
TEST(SignalingMessageParse, Leniencies) {
    // Empty mode reads as absent; null allow reads as false; unknown keys are ignored.
    const auto resumed = SignalingMessage::fromJson(
        parse(R"({"type":"resumed","room":"1","mode":"","allow":null,"extra":[1,2]})"));
    EXPECT_EQ(resumed.type, SignalingMessageType::resumed);
    EXPECT_FALSE(resumed.mode);
    EXPECT_FALSE(resumed.allow);

    const auto consent =
        SignalingMessage::fromJson(parse(R"({"type":"consent","room":"1","allow":false})"));
    EXPECT_FALSE(consent.allow);

    // A null in any optional field reads as absent instead of failing, while a text reason is
    // still kept.
    const auto nulls = SignalingMessage::fromJson(parse(
        R"({"type":"error","room":"1","role":null,"sdp":null,"reason":"x","iceServers":null,"card":null,"candidate":null})"));
    EXPECT_FALSE(nulls.role);
    EXPECT_FALSE(nulls.sdp);
    EXPECT_FALSE(nulls.iceServers);
    EXPECT_FALSE(nulls.card);
    EXPECT_FALSE(nulls.candidate);
    EXPECT_EQ(nulls.reason, QStringLiteral("x"));
}

// Every row must raise ArgumentError. The message is compared only for unknown names (type, role,
// mode), and "idle" is refused as a role although PeerRole has it. The other rows fail on JSON
// types: a missing or numeric room or type, a numeric role, allow given as text, a numeric sdp, an
// object reason, ice servers as an object or as a list of strings, and a card given as a list.
TEST(SignalingMessageParse, FailuresAsTable) {
    struct Case {
        const char* json;
        const char* message;  // exact text, or nullptr when only failing matters
    };
    const Case cases[] = {
        {R"({"type":"hello","room":"1"})", "unknown signaling message type: hello"},
        {R"({"type":"peer-joined"})", nullptr},  // no room
        {R"({"room":"1"})", nullptr},            // no type
        {R"({"type":5,"room":"1"})", nullptr},
        {R"({"type":"join","room":1})", nullptr},
        {R"({"type":"join","room":"1","role":"idle"})", "unknown PeerRole wire value: idle"},
        {R"({"type":"join","room":"1","role":3})", nullptr},
        {R"({"type":"consent","room":"1","mode":"ViewOnly"})",
         "unknown AccessMode wire value: ViewOnly"},
        {R"({"type":"consent","room":"1","allow":"yes"})", nullptr},
        {R"({"type":"offer","room":"1","sdp":7})", nullptr},
        {R"({"type":"error","room":"1","reason":{}})", nullptr},
        {R"({"type":"ice-servers","room":"1","iceServers":{}})", nullptr},
        {R"({"type":"ice-servers","room":"1","iceServers":["stun:x"]})", nullptr},
        {R"({"type":"contact","room":"1","card":[]})", nullptr},
    };
    for (const Case& c : cases) {
        try {
            SignalingMessage::fromJson(parse(c.json));
            ADD_FAILURE() << "parsed: " << c.json;
        } catch (const ArgumentError& e) {
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message) << c.json;
            }
        }
    }
}

// The loop covers every type from 0 up to error, so error must stay the last enumerator with no
// gaps before it. toString wraps the same wire text.
TEST(SignalingMessageParse, TypeNamesRoundTrip) {
    for (int i = 0; i <= static_cast<int>(SignalingMessageType::error); ++i) {
        const auto t = static_cast<SignalingMessageType>(i);
        EXPECT_EQ(signalingTypeFromWire(signalingTypeWire(t)), t);
    }
    EXPECT_EQ(signalingTypeWire(SignalingMessageType::peerJoined), "peer-joined");
    EXPECT_EQ(SignalingMessage::end(kRoom).toString(),
              R"(SignalingMessage({"type":"end","room":"123456789"}))");
}

}  // namespace
