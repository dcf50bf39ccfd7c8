// The session's control objects and the contact card, as read from what the other device sent.
#include "models/control_message.h"
#include "models/contact_card.h"

#include <gtest/gtest.h>

#include <QVariantMap>

using namespace quorvel;

namespace {

// Sixty-four 'a' characters, the same run spelled out in the two trust rows below, so the expected
// ControlTrustGrant matches the secret the reader takes from that text; 64 also lies inside the 32
// to 128 bound checked further down.
const QString kSecret(64, QLatin1Char('a'));

}  // namespace

// The host side reads only a bye; every other object is read by the controller alone. A bye counts
// only when its value is the number 1 (2 falls through to "mode", the text "1" gives nothing). A
// present "desk" or "trust" with a bad value (2.5, 1e20, a short secret) gives nothing at all
// rather than falling back to a "mode" in the same object.
TEST(ControlMessage, FirstPresentKeyDecidesForEachRole) {
    struct Case {
        const char* text;
        ControlMessage host;
        ControlMessage controller;
    };
    const QString secret = kSecret;
    // An empty brace is the default-constructed ControlMessage, meaning nothing recognised. A
    // non-text "from" (7) still yields the grant, only without a sender. Unknown keys such as
    // "bwPing", a top-level array and text that is not JSON all give nothing.
    const Case cases[] = {
        {R"({"bye":1})", ControlBye{}, ControlBye{}},
        {R"({"bye":1,"mode":"guide"})", ControlBye{}, ControlBye{}},
        {R"({"bye":2,"mode":"guide"})", {}, ControlMode{AccessMode::guide}},
        {R"({"bye":"1"})", {}, {}},
        {R"({"mode":"fullControl"})", {}, ControlMode{AccessMode::fullControl}},
        {R"({"mode":"everything"})", {}, {}},
        {R"({"mode":1})", {}, {}},
        {R"({"desk":3})", {}, ControlDesk{3}},
        {R"({"desk":2.5,"mode":"guide"})", {}, {}},
        {R"({"desk":1e20})", {}, {}},
        {R"({"trust":"short","mode":"guide"})", {}, {}},
        {R"({"trust":")"
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
         R"(","from":"dev-1"})",
         {},
         ControlTrustGrant{secret, QStringLiteral("dev-1")}},
        {R"({"trust":")"
         "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
         R"(","from":7})",
         {},
         ControlTrustGrant{secret, std::nullopt}},
        {R"({"bwPing":1})", {}, {}},
        {R"([{"bye":1}])", {}, {}},
        {"not json", {}, {}},
    };
    // Each text is read once per role, and streaming the raw text names the failing row.
    for (const Case& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(readControlMessage(text, PeerRole::host), c.host) << c.text;
        EXPECT_EQ(readControlMessage(text, PeerRole::controller), c.controller) << c.text;
    }
}

// The bound is 32 to 128 characters inclusive: 31 and 129 are refused, 32 and 128 accepted. No
// "from" key is needed for a grant.
TEST(ControlMessage, TrustSecretLengthIsBounded) {
    for (int n : {31, 32, 128, 129}) {
        const QString text = QStringLiteral("{\"trust\":\"%1\"}").arg(QString(n, QLatin1Char('x')));
        const bool accepted = std::holds_alternative<ControlTrustGrant>(
            readControlMessage(text, PeerRole::controller));
        EXPECT_EQ(accepted, n >= 32 && n <= 128) << n;
    }
}

// A card needs a text device id and a nine-digit text code. The name is trimmed, and a presence
// token given as the number 5 is dropped rather than converted.
TEST(ContactCard, NeedsTextIdAndNineDigitCode) {
    const QVariantMap good{{QStringLiteral("deviceId"), QStringLiteral("dev-1")},
                           {QStringLiteral("code"), QStringLiteral("123456789")},
                           {QStringLiteral("name"), QStringLiteral("  Front desk ")},
                           {QStringLiteral("platform"), QStringLiteral("windows")},
                           {QStringLiteral("presenceToken"), 5}};
    const auto card = ContactCard::fromCard(good);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->name, QStringLiteral("Front desk"));
    EXPECT_EQ(card->platform, QStringLiteral("windows"));
    EXPECT_EQ(card->presenceToken, std::nullopt);

    QVariantMap unnamed = good;
    unnamed[QStringLiteral("name")] = QStringLiteral("   ");
    // A name that is blank after trimming falls back to the code.
    EXPECT_EQ(ContactCard::fromCard(unnamed)->name, QStringLiteral("123456789"));

    // Refused codes: eight and ten digits, a letter, a trailing newline, and the right digits
    // given as a number instead of text.
    for (const QVariant& code :
         {QVariant(QStringLiteral("12345678")), QVariant(QStringLiteral("1234567890")),
          QVariant(QStringLiteral("12345678x")), QVariant(QStringLiteral("123456789\n")),
          QVariant(123456789)}) {
        QVariantMap bad = good;
        bad[QStringLiteral("code")] = code;
        EXPECT_FALSE(ContactCard::fromCard(bad)) << code.toString().toStdString();
    }
    QVariantMap noId = good;
    // A numeric device id makes the whole card unreadable.
    noId[QStringLiteral("deviceId")] = 1;
    EXPECT_FALSE(ContactCard::fromCard(noId));
}
