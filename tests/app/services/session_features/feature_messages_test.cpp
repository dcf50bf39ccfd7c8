// The session features' pure parts: received names made safe, unique save paths, the three
// channels' message parsers against hostile input, and byte counts for people.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "models/chat_message.h"
#include "models/clipboard_message.h"
#include "models/file_transfer_message.h"
#include "screens/display_formats.h"

namespace quorvel {
namespace {

using namespace file_transfer;

// Each row traces one rule. Path parts are dropped down to the last name, and reserved device
// names get a "_" prefix ("com10" is not one). Forbidden and control characters become "_".
// Leading and trailing spaces and dots are stripped. A name with nothing left becomes "file".
TEST(SafeFileName, Table) {
    // 196 "a"s plus ".txt" make a 200-character name. The expected output keeps the extension and
    // cuts the base to 116, for 120 characters in all.
    const QString longBase(200 - 4, QLatin1Char('a'));
    const struct {
        QString in;
        QString out;
    } table[] = {
        {"..\\..\\evil.txt", "evil.txt"},
        {"../../etc/passwd", "passwd"},
        {"/abs/path/x.pdf", "x.pdf"},
        {"con.txt", "_con.txt"},
        {"LPT9", "_LPT9"},
        {"com10.txt", "com10.txt"},
        {"a:b?.txt", "a_b_.txt"},
        {"a<b>c\"d|e*f", "a_b_c_d_e_f"},
        {QString("tab\there\x01") + QChar(0x7F), "tab_here__"},
        {" . hidden . ", "hidden"},
        {"....", "file"},
        {"", "file"},
        {"dir/", "file"},
        {".bashrc", "bashrc"},
        {"x." + QString(30, QLatin1Char('e')), "x." + QString(19, QLatin1Char('e'))},
        {longBase + ".txt", QString(116, QLatin1Char('a')) + ".txt"},
        {"ছবি.png", "ছবি.png"},
    };
    for (const auto& row : table) EXPECT_EQ(safeFileName(row.in), row.out) << row.in.toStdString();
}

// The counter goes in before the extension and starts from the first free number. With
// "report.pdf" and "report (1).pdf" taken, the result is "report (2).pdf". An existing folder
// counts as taken too.
TEST(UniquePath, CountsUpPastFilesAndFolders) {
    QTemporaryDir dir;
    const QDir d(dir.path());
    EXPECT_EQ(uniquePath(dir.path(), "report.pdf"), d.filePath("report.pdf"));
    QFile(d.filePath("report.pdf")).open(QIODevice::WriteOnly);
    QFile(d.filePath("report (1).pdf")).open(QIODevice::WriteOnly);
    EXPECT_EQ(uniquePath(dir.path(), "report.pdf"), d.filePath("report (2).pdf"));
    d.mkdir("notes");
    EXPECT_EQ(uniquePath(dir.path(), "notes"), d.filePath("notes (1)"));
    // isInside is strict. It rejects the folder itself, an escape through "..", and a sibling
    // whose path merely starts with the same text.
    EXPECT_TRUE(isInside(dir.path(), d.filePath("report (2).pdf")));
    EXPECT_FALSE(isInside(dir.path(), d.filePath("../x")));
    EXPECT_FALSE(isInside(dir.path(), dir.path()));
    EXPECT_FALSE(isInside(dir.path(), dir.path() + "x/y"));
}

// The pattern is digits, one dash, digits. The accepted and refused rows bound the first part at
// 20 digits and the second at 12. Any extra character, sign or suffix is refused.
TEST(TransferId, PatternAndFreshIds) {
    for (const char* good :
         {"1-0", "1734272000000000-4294967295", "12345678901234567890-123456789012"})
        EXPECT_TRUE(isValidTransferId(good)) << good;
    for (const char* bad : {"", "abc", "1-", "-1", "1--1", "../1-1", "1-1/..", "1-1\n", " 1-1",
                            "123456789012345678901-1", "1-1234567890123", "1-1.partial"})
        EXPECT_FALSE(isValidTransferId(bad)) << bad;
    const QString id = newTransferId();
    EXPECT_TRUE(isValidTransferId(id)) << id.toStdString();
    EXPECT_NE(newTransferId(), id);
}

TEST(FileTransferWire, ParsesOnlyWellFormedMessages) {
    // 8589934592 is 8 GiB, beyond 32 bits, and must round-trip exactly.
    const auto m = std::get<Manifest>(parse(manifestJson("5-6", "a \"b\".txt", 8589934592)));
    EXPECT_EQ(m.id, "5-6");
    EXPECT_EQ(*m.fileName, "a \"b\".txt");
    EXPECT_EQ(*m.totalBytes, 8589934592);
    // The serialised key order is fixed, as the exact string comparison requires.
    EXPECT_EQ(manifestJson("5-6", "x", 3),
              R"({"type":"manifest","id":"5-6","fileName":"x","totalBytes":3})");
    EXPECT_EQ(resumeFromJson("5-6", 5000), R"({"type":"resume-from","id":"5-6","offset":5000})");
    EXPECT_EQ(refusalJson("5-6", FileTransferRefusal::tooLarge),
              R"({"type":"error","id":"5-6","reason":"too-large"})");

    // A bad field empties only that field of the Manifest. The message is still parsed as a
    // manifest, so the caller can refuse it.
    EXPECT_FALSE(std::get<Manifest>(
                     parse(R"({"type":"manifest","id":"1-1","fileName":"x","totalBytes":2.5})"))
                     .totalBytes);
    EXPECT_FALSE(std::get<Manifest>(
                     parse(R"({"type":"manifest","id":"1-1","fileName":"x","totalBytes":1e300})"))
                     .totalBytes);
    EXPECT_FALSE(std::get<Manifest>(
                     parse(R"({"type":"manifest","id":"1-1","fileName":["x"],"totalBytes":1})"))
                     .fileName);
    // A non-string reason falls back to "error" rather than dropping the refusal.
    EXPECT_EQ(std::get<Refusal>(parse(R"({"type":"error","id":"1-1","reason":5})")).reason,
              "error");
    EXPECT_EQ(std::get<ResumeFrom>(parse(R"({"type":"resume-from","id":"1-1","offset":7})")).offset,
              7);
    // These come back as Ignored. That covers malformed JSON, non-objects, a manifest without a
    // string id, an unknown type, and a resume offset that is a string or fractional.
    for (const char* ignored :
         {"", "[]", "nonsense", R"({"type":"manifest"})", R"({"type":"manifest","id":5})",
          R"({"type":"done","id":"1-1"})", R"({"type":"resume-from","id":"1-1","offset":"7"})",
          R"({"type":"resume-from","id":"1-1","offset":0.5})"})
        EXPECT_TRUE(std::holds_alternative<Ignored>(parse(ignored))) << ignored;
}

TEST(ChatWire, RoundTripAndHostileInput) {
    const ChatMessage sent{PeerRole::host, "নমস্কার \"hi\"",
                           QDateTime(QDate(2025, 3, 1), QTime(9, 5, 9, 123))};
    const QString json = chat_wire::toJson(sent);
    // Milliseconds are written with six fractional digits, e.g. ".123" becomes ".123000".
    EXPECT_EQ(json,
              R"({"sender":"host","text":"নমস্কার \"hi\"","sentAt":"2025-03-01T09:05:09.123000"})");
    // Arriving at a host, a message that says it is from the host shows as the controller's.
    const auto atHost = chat_wire::parseReceived(json, PeerRole::host);
    ASSERT_TRUE(atHost);
    EXPECT_EQ(atHost->sender, PeerRole::controller);
    EXPECT_EQ(atHost->text, sent.text);
    EXPECT_EQ(atHost->sentAt, sent.sentAt);
    EXPECT_EQ(chat_wire::parseReceived(json, PeerRole::controller)->sender, PeerRole::host);

    const QString longText(12000, QLatin1Char('x'));
    // A 12000-character text is cut to 10000 on receipt, not rejected.
    const auto cut = chat_wire::parseReceived(
        chat_wire::toJson({PeerRole::controller, longText, QDateTime::currentDateTime()}),
        PeerRole::host);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->text.size(), 10000);

    const auto zoned = chat_wire::parseReceived(
        R"({"sender":"host","text":"t","sentAt":"2025-03-01T14:30:00+05:30"})",
        PeerRole::controller);
    ASSERT_TRUE(zoned);
    EXPECT_EQ(zoned->sentAt.time().hour(), 14);  // the sender's clock, not converted

    // Refused cases: an unknown sender, an unparsable or out-of-range date, non-string or missing
    // text, and a non-object or broken document.
    for (const char* bad : {R"({"sender":"viewer","text":"t","sentAt":"2025-03-01T09:05:09"})",
                            R"({"sender":"host","text":"t","sentAt":"yesterday"})",
                            R"({"sender":"host","text":"t","sentAt":"2025-13-01T09:05:09"})",
                            R"({"sender":"host","text":5,"sentAt":"2025-03-01T09:05:09"})",
                            R"({"sender":"host","sentAt":"2025-03-01T09:05:09"})", "[1]", "{"})
        EXPECT_FALSE(chat_wire::parseReceived(bad, PeerRole::host)) << bad;
}

TEST(ClipboardWire, Limits) {
    namespace cw = clipboard_wire;
    EXPECT_EQ(std::get<cw::Text>(cw::parse(cw::textJson("a\nb"))).text, "a\nb");
    // 67108864 is the largest accepted image size and 1 the smallest.
    EXPECT_EQ(std::get<cw::ImageHeader>(cw::parse(cw::imageHeaderJson(67108864))).bytes, 67108864);
    EXPECT_EQ(std::get<cw::ImageHeader>(cw::parse(cw::imageHeaderJson(1))).bytes, 1);
    // A bad image header is reported as BadImageHeader, distinct from Ignored. That lets the
    // receiver drop the binary chunks that follow it.
    for (const char* bad : {R"({"type":"image","bytes":0})", R"({"type":"image","bytes":67108865})",
                            R"({"type":"image","bytes":-1})", R"({"type":"image","bytes":2.5})",
                            R"({"type":"image"})"})
        EXPECT_TRUE(std::holds_alternative<cw::BadImageHeader>(cw::parse(bad))) << bad;
    // Over-long text is ignored whole, not truncated, unlike chat. Exactly kMaxTextChars still
    // passes.
    EXPECT_TRUE(std::holds_alternative<cw::Ignored>(
        cw::parse(cw::textJson(QString(cw::kMaxTextChars + 1, QLatin1Char('x'))))));
    EXPECT_TRUE(std::holds_alternative<cw::Text>(
        cw::parse(cw::textJson(QString(cw::kMaxTextChars, QLatin1Char('x'))))));
    for (const char* ignored : {"", "x", "[]", R"({"type":"text","text":1})", R"({"type":"file"})"})
        EXPECT_TRUE(std::holds_alternative<cw::Ignored>(cw::parse(ignored))) << ignored;
}

TEST(FormatBytes, Table) {
    const struct {
        qint64 count;
        const char* text;
    } table[] = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {1536, "2 KB"},
        {1048575, "1024 KB"},
        {1048576, "1.0 MB"},
        {1572864, "1.5 MB"},
        {1101005, "1.1 MB"},
        {1101004, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {8589934592, "8.00 GB"},
        {1084479242, "1.01 GB"},
    };
    for (const auto& row : table)
        EXPECT_EQ(DisplayFormats::formatBytes(row.count), row.text) << row.count;
}

}  // namespace
}  // namespace quorvel
