// The clipboard exports on a headless sway (wlroots) through the data-control protocol: what
// another Wayland client copies (wl-copy, which has no window and no focus, like any program the
// user copies in while the app's window is elsewhere) is seen and read, and what the library
// places on the clipboard is what another client pastes (wl-paste), text and images alike.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "rs_clip.h"
#include "support/child_process.h"
#include "support/sway_session.h"
#include "support/wait_until.h"

namespace {

using namespace std::chrono_literals;
using quorvel::test::SwaySession;
using quorvel::test::waitUntil;

class WaylandClipboard : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sway_ = new SwaySession(SwaySession::Options{});
        if (sway_->running()) sway_->exportToThisProcess();
    }
    static void TearDownTestSuite() {
        delete sway_;
        sway_ = nullptr;
    }
    void SetUp() override {
        if (!sway_->running()) GTEST_SKIP() << "no Wayland compositor: " << sway_->error();
        if (std::system("command -v wl-copy >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "wl-clipboard is not installed";
    }

    // A shell command run as a client of the compositor; its standard output.
    static std::string client(const std::string& command, int* code = nullptr) {
        std::string out;
        const int rc =
            quorvel::test::run({"sh", "-c", command}, sway_->clientEnvironment(), &out, 20s);
        if (code) *code = rc;
        return out;
    }

    static std::u16string readText() {
        int32_t length = -1;
        if (rs_clip_read_text(&length) != 1 || length < 0) return u"<none>";
        std::u16string text(size_t(length), u'\0');
        if (rs_clip_copy_text(reinterpret_cast<uint16_t*>(text.data()), length) != 1)
            return u"<copy failed>";
        return text;
    }

    static bool changedFrom(uint32_t before) {
        return waitUntil([&] { return rs_clip_get_sequence() != before; }, 10s);
    }

    static SwaySession* sway_;
};

SwaySession* WaylandClipboard::sway_ = nullptr;

std::string utf8(const std::u16string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t cp = s[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < s.size())
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | cp >> 6), out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | cp >> 12), out += char(0x80 | (cp >> 6 & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | cp >> 18), out += char(0x80 | (cp >> 12 & 0x3F));
            out += char(0x80 | (cp >> 6 & 0x3F)), out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

TEST_F(WaylandClipboard, TextCopiedElsewhereIsSeenAndTextSetHereIsPasted) {
    ASSERT_EQ(rs_clip_text_supported(), 1);
    const uint32_t start = rs_clip_get_sequence();

    // Another client copies (no window of ours exists, let alone has the focus).
    const std::u16string copied = u"Grüße ✓ 𝄞 line\nnext";
    client("wl-copy -- '" + utf8(copied) + "'");
    ASSERT_TRUE(changedFrom(start));
    EXPECT_TRUE(waitUntil([&] { return readText() == copied; }, 10s)) << utf8(readText());
    EXPECT_EQ(rs_clip_has_image(), 0);

    // A copy of the same text again is a new change.
    const uint32_t again = rs_clip_get_sequence();
    client("wl-copy -- '" + utf8(copied) + "'");
    EXPECT_TRUE(changedFrom(again));

    // The library's own text: the counter has moved when the call returns, and other clients
    // paste it.
    const std::u16string mine = u"from the host: ঠিক আছে";
    const uint32_t beforeSet = rs_clip_get_sequence();
    ASSERT_EQ(
        rs_clip_set_text(reinterpret_cast<const uint16_t*>(mine.data()), int32_t(mine.size())), 1);
    const uint32_t afterSet = rs_clip_get_sequence();
    EXPECT_NE(afterSet, beforeSet);
    int code = -1;
    EXPECT_EQ(client("wl-paste --no-newline", &code), utf8(mine));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(client("wl-paste --list-types"),
              "TEXT\nUTF8_STRING\ntext/plain\ntext/plain;charset=utf-8\n");
    // Pasting is no change.
    EXPECT_EQ(rs_clip_get_sequence(), afterSet);
    EXPECT_EQ(readText(), mine);

    // A cleared clipboard has no text.
    const uint32_t beforeClear = rs_clip_get_sequence();
    client("wl-copy --clear");
    ASSERT_TRUE(changedFrom(beforeClear));
    int32_t length = -1;
    EXPECT_EQ(rs_clip_read_text(&length), 0);
}

TEST_F(WaylandClipboard, ImagesTravelAsPngBothWays) {
    // 3 x 2 pixels, B, G, R, A.
    const std::vector<uint8_t> pixels = {
        0x10, 0x20, 0x30, 255, 0x40, 0x50, 0x60, 255, 0x70, 0x80, 0x90, 255,
        0xa0, 0xb0, 0xc0, 255, 0xd0, 0xe0, 0xf0, 255, 0x01, 0x02, 0x03, 255,
    };
    const uint32_t before = rs_clip_get_sequence();
    ASSERT_EQ(rs_clip_set_image(pixels.data(), 3, 2), 1);
    EXPECT_NE(rs_clip_get_sequence(), before);
    EXPECT_EQ(rs_clip_has_image(), 1);
    EXPECT_EQ(client("wl-paste --list-types"), "image/png\n");
    const std::string png = client("wl-paste --type image/png");
    ASSERT_GT(png.size(), 8u);
    EXPECT_EQ(png.substr(1, 3), "PNG");

    // Another client copies those PNG bytes: the library reads them back as pixels.
    const uint32_t mine = rs_clip_get_sequence();
    client("wl-paste --type image/png | wl-copy --type image/png");
    ASSERT_TRUE(changedFrom(mine));
    EXPECT_EQ(rs_clip_has_image(), 1);
    int32_t w = 0, h = 0;
    ASSERT_EQ(rs_clip_read_image(&w, &h), 1);
    ASSERT_EQ(w, 3);
    ASSERT_EQ(h, 2);
    std::vector<uint8_t> back(pixels.size());
    ASSERT_EQ(rs_clip_copy_image(back.data(), int32_t(back.size())), 1);
    EXPECT_EQ(back, pixels);
    // An image is no text.
    int32_t length = -1;
    EXPECT_EQ(rs_clip_read_text(&length), 0);

    // What no image type offers is no image.
    const uint32_t text = rs_clip_get_sequence();
    client("wl-copy -- just words");
    ASSERT_TRUE(changedFrom(text));
    EXPECT_EQ(rs_clip_has_image(), 0);
    EXPECT_EQ(rs_clip_read_image(&w, &h), 0);
}

}  // namespace
