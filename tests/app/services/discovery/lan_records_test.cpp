// What a host announces and what a controller accepts from the network, MAC address texts,
// the magic packet and the wake dialog's messages. No network needed.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "screens/wake_on_lan_dialog_model.h"
#include "services/discovery/lan_txt_record.h"
#include "services/discovery/mac_address.h"
#include "services/discovery/wake_on_lan_service.h"

using namespace quorvel;

namespace {

// One row of the announcement table; what labels the row in failure messages.
struct AnnouncementCase {
    const char* what;
    QString name;
    QList<QByteArray> txt;
    // Expected host; nothing when it must not be offered.
    std::optional<DiscoveredHost> expected;
};

// The MAC defaults to absent, matching hosts announced without one.
DiscoveredHost host(QString name, QString code, std::optional<QString> mac = std::nullopt) {
    return DiscoveredHost{std::move(name), std::move(code), std::move(mac)};
}

}  // namespace

TEST(LanAnnouncement, UntrustedAttributesAreCheckedBeforeAnythingIsOffered) {
    // A 244-byte entry: the expected host keeps the code and drops only this MAC.
    const QByteArray longValue = QByteArray("mac=") + QByteArray(240, 'A');
    QList<QByteArray> flood;
    // Forty filler entries, x0=1 through x39=1, come before a valid code. The expected result is
    // no host at all, not a host found by searching past them.
    for (int i = 0; i < 40; ++i) flood << QByteArray("x") + QByteArray::number(i) + "=1";
    flood << "sessionCode=123456789";
    const std::vector<AnnouncementCase> cases = {
        {"code and mac",
         "Desk PC",
         {"sessionCode=123456789", "mac=AA:BB:CC:DD:EE:FF"},
         host("Desk PC", "123456789", "AA:BB:CC:DD:EE:FF")},
        {"no mac", "Desk PC", {"sessionCode=123456789"}, host("Desk PC", "123456789")},
        {"mac in hyphen and lower case form",
         "Desk PC",
         {"sessionCode=123456789", "mac=aa-bb-cc-dd-ee-0f"},
         host("Desk PC", "123456789", "AA:BB:CC:DD:EE:0F")},
        {"keys in another case",
         "Desk PC",
         {"SESSIONCODE=123456789", "MAC=AA:BB:CC:DD:EE:FF"},
         host("Desk PC", "123456789", "AA:BB:CC:DD:EE:FF")},
        {"no code", "Desk PC", {"mac=AA:BB:CC:DD:EE:FF"}, std::nullopt},
        {"empty record", "Desk PC", {}, std::nullopt},
        {"eight digits", "Desk PC", {"sessionCode=12345678"}, std::nullopt},
        {"ten digits", "Desk PC", {"sessionCode=1234567890"}, std::nullopt},
        {"a letter", "Desk PC", {"sessionCode=12345678a"}, std::nullopt},
        {"a space", "Desk PC", {"sessionCode= 12345678"}, std::nullopt},
        {"arabic-indic digits",
         "Desk PC",
         {QString::fromUtf8("sessionCode=١٢٣٤٥٦٧٨٩").toUtf8()},
         std::nullopt},
        {"key without value", "Desk PC", {"sessionCode"}, std::nullopt},
        {"value without key", "Desk PC", {"=123456789"}, std::nullopt},
        {"two different codes",
         "Desk PC",
         {"sessionCode=111111111", "sessionCode=222222222"},
         std::nullopt},
        {"the same code twice",
         "Desk PC",
         {"sessionCode=111111111", "sessionCode=111111111"},
         host("Desk PC", "111111111")},
        {"mac with a letter beyond F",
         "Desk PC",
         {"sessionCode=123456789", "mac=AA:BB:CC:DD:EE:GG"},
         host("Desk PC", "123456789")},
        {"mac of five parts",
         "Desk PC",
         {"sessionCode=123456789", "mac=AA:BB:CC:DD:EE"},
         host("Desk PC", "123456789")},
        {"oversized mac",
         "Desk PC",
         {"sessionCode=123456789", longValue},
         host("Desk PC", "123456789")},
        {"two different macs",
         "Desk PC",
         {"sessionCode=123456789", "mac=AA:BB:CC:DD:EE:01", "mac=AA:BB:CC:DD:EE:02"},
         host("Desk PC", "123456789")},
        {"code behind a flood of entries", "Desk PC", flood, std::nullopt},
        {"control and direction characters in the name",
         QString::fromUtf8("Desk\x07PC\u202Egpj.exe\n"),
         {"sessionCode=123456789"},
         host(QString::fromUtf8("Desk PC gpj.exe"), "123456789")},
        {"nothing printable in the name",
         QString::fromUtf8("\x01\x02 "),
         {"sessionCode=123456789"},
         std::nullopt},
        {"markup stays text",
         "<b>Desk</b>",
         {"sessionCode=123456789"},
         host("<b>Desk</b>", "123456789")},
    };
    // Both sides are optionals, so a no-host row passes only when parseAnnouncement answers
    // nothing.
    for (const AnnouncementCase& c : cases) {
        EXPECT_EQ(lan::parseAnnouncement(c.name, c.txt), c.expected) << c.what;
    }
}

TEST(LanAnnouncement, HostBuildsItsRecordAndName) {
    // The code entry comes first, then the MAC only when one is given.
    EXPECT_EQ(lan::buildTxtRecord("123456789", QString("AA:BB:CC:DD:EE:FF")),
              (QList<QByteArray>{"sessionCode=123456789", "mac=AA:BB:CC:DD:EE:FF"}));
    EXPECT_EQ(lan::buildTxtRecord("123456789", std::nullopt),
              (QList<QByteArray>{"sessionCode=123456789"}));
    // What the host sends, the controller takes.
    EXPECT_EQ(lan::parseAnnouncement(
                  "pc", lan::buildTxtRecord("123456789", QString("AA:BB:CC:DD:EE:FF"))),
              host("pc", "123456789", "AA:BB:CC:DD:EE:FF"));

    // Surrounding spaces are trimmed, and an empty name falls back to the fixed default.
    EXPECT_EQ(lan::instanceNameFor("  desk-pc "), "desk-pc");
    EXPECT_EQ(lan::instanceNameFor(""), "Quorvel");
    // Cut to a DNS label, never inside a character (Bengali letters are 3 bytes in UTF-8).
    const QString bengali = QString::fromUtf8("কম্পিউটার").repeated(4);
    const QString cut = lan::instanceNameFor(bengali);
    // Every character here is 3 bytes, so a cut at whole characters lands within 3 bytes of the
    // limit.
    EXPECT_LE(cut.toUtf8().size(), lan::kMaxInstanceNameBytes);
    EXPECT_GT(cut.toUtf8().size(), lan::kMaxInstanceNameBytes - 3);
    // A plain prefix: nothing was replaced or rearranged.
    EXPECT_TRUE(bengali.startsWith(cut));
    const QString emoji = QString::fromUtf8("😀").repeated(20);  // 4 bytes, two UTF-16 units
    const QString emojiCut = lan::instanceNameFor(emoji);
    // 60 bytes is 15 whole emoji out of the 80 bytes given.
    EXPECT_EQ(emojiCut.toUtf8().size(), 60);
    // A trailing high surrogate would mean a pair was split in half.
    EXPECT_FALSE(emojiCut.back().isHighSurrogate());
}

// Upper, lower and mixed case, both separators, a mix of them, and one-digit parts (C for 0C, 1
// for 01) must all parse to the same six bytes.
TEST(MacAddress, TypedFormsGiveTheSamePacket) {
    const MacBytes expected{0xAA, 0xBB, 0x0C, 0xDD, 0xEE, 0x01};
    for (const char* text : {"AA:BB:0C:DD:EE:01", "AA-BB-0C-DD-EE-01", "aa:bb:0c:dd:ee:01",
                             "aA:bB-0c:Dd-eE:01", "AA:BB:C:DD:EE:1", "aa-bb-0c:dd-ee-01"}) {
        EXPECT_EQ(parseMacAddress(QString::fromLatin1(text)), expected) << text;
        const QByteArray packet = WakeOnLanService::magicPacket(parseMacAddress(text));
        // 102 bytes is 6 bytes of 0xFF followed by 16 copies of the 6-byte MAC.
        EXPECT_EQ(packet.size(), 102);
        EXPECT_EQ(packet.left(6), QByteArray(6, '\xFF'));
        // Copy i starts at offset 6 + 6i; for example, the last copy (i = 15) fills bytes 96 to
        // 101.
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(packet.mid(6 + 6 * i, 6), QByteArray("\xAA\xBB\x0C\xDD\xEE\x01", 6)) << i;
    }
}

TEST(MacAddress, MalformedTextsSayWhatIsWrong) {
    // part is the piece named in the error; snack is the expected snack bar text, and null skips
    // that check.
    struct Case {
        const char* text;
        MacAddressError::Kind kind;
        const char* part;
        const char* snack;
    };
    // A count other than six parts, no separators and space separators all give wrongPartCount. An
    // empty part still makes six parts, so it is reported as not hexadecimal. Signs and 0x
    // prefixes are rejected, and a value above FF is out of range.
    const Case cases[] = {
        {"AA:BB:CC:DD:EE", MacAddressError::Kind::wrongPartCount, "",
         "Could not send: Invalid MAC address: AA:BB:CC:DD:EE"},
        {"AA:BB:CC:DD:EE:FF:00", MacAddressError::Kind::wrongPartCount, "",
         "Could not send: Invalid MAC address: AA:BB:CC:DD:EE:FF:00"},
        {"AABBCCDDEEFF", MacAddressError::Kind::wrongPartCount, "",
         "Could not send: Invalid MAC address: AABBCCDDEEFF"},
        {"AA BB CC DD EE FF", MacAddressError::Kind::wrongPartCount, "",
         "Could not send: Invalid MAC address: AA BB CC DD EE FF"},
        {"AA:BB:CC:DD:EE:GG", MacAddressError::Kind::notHexadecimal, "GG",
         "Could not send: Invalid MAC address: AA:BB:CC:DD:EE:GG (\"GG\" is not a hexadecimal "
         "number)"},
        {"AA:BB::DD:EE:FF", MacAddressError::Kind::notHexadecimal, "",
         "Could not send: Invalid MAC address: AA:BB::DD:EE:FF (\"\" is not a hexadecimal "
         "number)"},
        {"AA:BB:CC:DD:EE:+F", MacAddressError::Kind::notHexadecimal, "+F", nullptr},
        {"AA:BB:CC:DD:EE:0x1", MacAddressError::Kind::notHexadecimal, "0x1", nullptr},
        {"AA:BB:CC:DD:EE:100", MacAddressError::Kind::outOfRange, "100",
         "Could not send: Invalid MAC address: AA:BB:CC:DD:EE:100 (\"100\" is larger than FF)"},
    };
    for (const Case& c : cases) {
        // Errors arrive as a thrown MacAddressError; reaching ADD_FAILURE means the text was
        // accepted.
        try {
            parseMacAddress(QString::fromLatin1(c.text));
            ADD_FAILURE() << c.text << " was accepted";
        } catch (const MacAddressError& e) {
            EXPECT_EQ(e.kind(), c.kind) << c.text;
            // The error keeps the whole input text, which the snack bar message repeats.
            EXPECT_EQ(e.text(), QString::fromLatin1(c.text));
            EXPECT_EQ(e.part(), QString::fromLatin1(c.part)) << c.text;
            if (c.snack) {
                // The dialog's text is built from the error alone, so the snack bar wording is
                // checked without any window.
                EXPECT_EQ(WakeOnLanDialogModel::failureText(e), QString::fromLatin1(c.snack));
            }
        }
    }
    // Leading zeros are still one byte.
    EXPECT_EQ(parseMacAddress("00AA:BB:CC:DD:EE:FF")[0], 0xAA);
}
