// Clipboard text between UTF-8 (what other programs offer) and UTF-16 (the exports): what is
// valid comes through unchanged both ways, what is not becomes U+FFFD and never more.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linux/clipboard_text.h"

namespace {

using quorvel::native::clip::fromUtf8;
using quorvel::native::clip::toUtf8;

std::vector<uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(ClipboardText, ValidTextRoundTrips) {
    const std::vector<std::u16string> table = {u"",         u"plain",  u"Grüße",
                                               u"নমস্কার ✓", u"𝄞 clef", u"line\nnext\ttab"};
    for (const std::u16string& text : table) EXPECT_EQ(fromUtf8(toUtf8(text)), text);
    EXPECT_EQ(toUtf8(u"é✓𝄞"), bytes("\xC3\xA9\xE2\x9C\x93\xF0\x9D\x84\x9E"));
}

TEST(ClipboardText, BrokenInputBecomesReplacementCharacters) {
    const std::vector<std::pair<std::string, std::u16string>> table = {
        {"a\x80"
         "b",
         u"a\uFFFDb"},                                      // a lone continuation byte
        {"\xC3", u"\uFFFD"},                                // cut short at the end
        {"\xC3(", u"\uFFFD("},                              // a lead byte without its continuation
        {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // an overlong form of '/'
        {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},            // overlong in three bytes
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // beyond U+10FFFF
        {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // no such lead byte
        {"\xFF", u"\uFFFD"},
    };
    for (const auto& [in, out] : table) EXPECT_EQ(fromUtf8(bytes(in)), out) << in;
    // An unpaired surrogate on the way out.
    EXPECT_EQ(toUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), bytes("\xEF\xBF\xBDx"));
    EXPECT_EQ(toUtf8(std::u16string(1, char16_t(0xDC00))), bytes("\xEF\xBF\xBD"));
}

}  // namespace
