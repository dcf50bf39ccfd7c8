// Remote help from end to end: a real quorvel-signal with TLS, two Xvfb displays and two quorvel
// processes, one sharing its device and one controlling it, both driven only by real X input.
// The apps' inspection sockets tell the test where to click and what the screens show; what the
// host receives is checked by an X client on the host's display.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <sstream>

#include "e2e/app_waits.h"
#include "e2e/harness.h"
#include "e2e/private_network.h"
#include "support/signal_server.h"
#include "support/x11_input_observer.h"
#include "support/x11_physical_keyboard.h"

namespace quorvel::e2e {
namespace {

using test::PhysicalKeyboard;
using test::SeenInput;
using test::X11InputObserver;

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;
const std::string kWaitingText = "Waiting for a controller to connect…";

bool allDigits(const std::string& s, size_t length) {
    return s.size() == length &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Lowercase hex SHA-256 of a file's bytes; empty when it cannot be read.
std::string sha256Of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
    std::vector<char> block(1 << 16);
    while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
        EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(in.gcount()));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// A file of `size` pseudo-random bytes (a fixed seed, so a failure can be reproduced).
void writeRandomFile(const std::string& path, size_t size) {
    std::ofstream out(path, std::ios::binary);
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    std::string block;
    while (size > 0) {
        block.clear();
        for (int i = 0; i < 8192 && block.size() < size; ++i) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            block.append(reinterpret_cast<const char*>(&state), sizeof state);
        }
        const size_t n = std::min(size, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        size -= n;
    }
}

std::string lastLines(const std::string& text, int count) {
    size_t pos = text.size();
    for (int i = 0; i < count; ++i) {
        if (pos == 0) return text;
        pos = text.rfind('\n', pos - 1);
        if (pos == std::string::npos) return text;
    }
    return text.substr(pos + 1);
}

class RemoteHelpTest : public testing::Test {
protected:
    void SetUp() override {
        const auto& net = privateNetwork();
        if (net.status == PrivateNetwork::Status::notPermitted)
            GTEST_SKIP() << "needs its own network namespace (root): " << net.detail;
        ASSERT_EQ(net.status, PrivateNetwork::Status::ready) << net.detail;

        work_ = std::make_unique<TempDir>();
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        artifacts_ = artifactDir(std::string("e2e/") + info->name());
        // Only this run's pictures and logs.
        for (const auto& entry : std::filesystem::directory_iterator(artifacts_))
            std::filesystem::remove_all(entry.path());
        test::SignalServer::Options serverOptions;
        serverOptions.tls = true;
        server_ = std::make_unique<test::SignalServer>(serverOptions);
        hostDisplay_ = std::make_unique<XvfbDisplay>(kScreenWidth, kScreenHeight,
                                                     artifacts_ + "/xvfb-host.log");
        controllerDisplay_ = std::make_unique<XvfbDisplay>(kScreenWidth, kScreenHeight,
                                                           artifacts_ + "/xvfb-controller.log");
        ASSERT_TRUE(hostDisplay_->ok() && controllerDisplay_->ok()) << "Xvfb did not start";
        // Opened before any app runs: once the controller captures the keyboard, its device is
        // grabbed and can no longer be opened by another client.
        keyboard_ = std::make_unique<PhysicalKeyboard>(controllerDisplay_->name());
        ASSERT_TRUE(keyboard_->ok()) << "no Xvfb keyboard device on the controller display";
    }

    void TearDown() override {
        if (HasFailure()) {
            shoot("failure");
            for (AppInstance* app : {host_.get(), controller_.get()}) {
                if (!app) continue;
                std::cerr << "---- " << app->name() << " state: " << app->state() << "\n---- "
                          << app->name() << " focus: " << app->focusName() << "\n---- "
                          << app->name() << " peer away: "
                          << app->ask("controller peerAway").value_or("(no answer)") << "\n---- "
                          << app->name() << " log (last lines):\n"
                          << lastLines(app->logText(), 60) << "\n";
            }
        }
        host_.reset();
        controller_.reset();
    }

    void startApps(const std::string& language) {
        language_ = language;
        auto [h, c] =
            appPairOptions(work_->path(), artifacts_, server_->wsUrl(), server_->caFile());
        h.language = c.language = language;
        h.display = hostDisplay_->name();
        c.display = controllerDisplay_->name();
        host_ = std::make_unique<AppInstance>(h);
        controller_ = std::make_unique<AppInstance>(c);
    }

    // Screenshots of both displays, numbered in the order they were taken.
    void shoot(const std::string& step) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%02d-", ++shots_);
        screenshot(hostDisplay_->name(), artifacts_ + "/" + prefix + step + "-host.png");
        screenshot(controllerDisplay_->name(),
                   artifacts_ + "/" + prefix + step + "-controller.png");
    }

    // A click on a control once it is visible and enabled.
    testing::AssertionResult press(AppInstance& app, const std::string& objectName,
                                   std::chrono::milliseconds limit = 30s) {
        auto shown = waitVisible(app, objectName, limit);
        if (!shown) return shown;
        auto enabled = waitProperty(app, objectName, "enabled", "true", limit);
        if (!enabled) return enabled;
        if (!app.clickItem(objectName))
            return testing::AssertionFailure() << app.name() << ": could not click " << objectName;
        return testing::AssertionSuccess();
    }

    // Both home screens up; the host shares and shows its code, which is answered.
    std::string shareHost() {
        EXPECT_TRUE(waitVisible(*host_, "shareButton", 120s));
        EXPECT_TRUE(waitVisible(*controller_, "connectButton", 120s));
        shoot("home");
        EXPECT_TRUE(press(*host_, "shareButton"));
        std::string code;
        const bool shown = waitUntil(
            [&] {
                code = host_->property("hostCodeLabel", "text").value_or("");
                return host_->visible("hostCodeLabel") && allDigits(code, 9);
            },
            60s);
        EXPECT_TRUE(shown) << "no code on the host screen; state " << host_->state();
        EXPECT_TRUE(waitState(*host_, "status: SessionStatus.waitingForPeer"));
        if (language_ == "en") {
            EXPECT_TRUE(waitProperty(*host_, "hostStatusLabel", "text", kWaitingText));
        }
        shoot("host-waiting");
        return shown ? code : std::string();
    }

    // The controller types the code and connects; the host is asked.
    // typed: runs once the code is in the field, before Connect.
    void requestAccess(const std::string& code, const std::function<void()>& typed = {}) {
        ASSERT_TRUE(press(*controller_, "connectButton"));
        ASSERT_TRUE(waitVisible(*controller_, "codeField"));
        // Connect stays disabled until all nine characters are there.
        ASSERT_TRUE(waitProperty(*controller_, "controllerConnectButton", "enabled", "false"));
        ASSERT_TRUE(controller_->clickItem("codeField"));
        ASSERT_TRUE(waitUntil([&] { return controller_->focusName() == "codeField"; }, 10s))
            << "code field never took the keyboard; focus " << controller_->focusName();
        ASSERT_TRUE(controller_->typeText(code));
        ASSERT_TRUE(waitProperty(*controller_, "codeField", "text", code));
        shoot("controller-code");
        if (typed) typed();
        ASSERT_TRUE(press(*controller_, "controllerConnectButton"));
        ASSERT_TRUE(waitDialog(*host_, "consentDialog", 60s));
        ASSERT_TRUE(waitState(*controller_, "status: SessionStatus.awaitingConsent"));
        shoot("consent");
    }

    // The frame pixel that the controller's picture maps a screen point to, as the view does it.
    struct Mapping {
        Rect picture;  // screen rectangle of the drawn picture
        double frameWidth = 0, frameHeight = 0;

        std::pair<int, int> screenPointFor(int fx, int fy) const {
            return {static_cast<int>(std::floor(picture.x + (fx + 0.5) * picture.w / frameWidth)),
                    static_cast<int>(std::floor(picture.y + (fy + 0.5) * picture.h / frameHeight))};
        }
        std::pair<int, int> framePixelAt(int sx, int sy) const {
            const double x =
                std::clamp((sx - picture.x) / picture.w * frameWidth, 0.0, frameWidth - 1);
            const double y =
                std::clamp((sy - picture.y) / picture.h * frameHeight, 0.0, frameHeight - 1);
            return {static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y))};
        }
    };

    testing::AssertionResult remoteMapping(Mapping& out) {
        std::string size;
        const bool pictured = waitUntil(
            [&] {
                size = controller_->property("remoteFrameView", "pictureSize").value_or("");
                const auto s = parsePair(size);
                return s && s->first > 0 && s->second > 0;
            },
            60s);
        if (!pictured)
            return testing::AssertionFailure()
                   << "no remote picture on the controller; size \"" << size << "\"";
        const auto frame = parsePair(size);
        const auto view = controller_->geometry("remoteFrameView");
        const auto inner =
            parseRect(controller_->property("remoteFrameView", "pictureRect").value_or(""));
        if (!view || !inner)
            return testing::AssertionFailure() << "remoteFrameView has no geometry";
        out.frameWidth = frame->first;
        out.frameHeight = frame->second;
        out.picture = Rect{view->x + inner->x, view->y + inner->y, inner->w, inner->h};
        return testing::AssertionSuccess();
    }

    std::unique_ptr<TempDir> work_;
    std::string artifacts_;
    std::unique_ptr<test::SignalServer> server_;
    std::unique_ptr<XvfbDisplay> hostDisplay_, controllerDisplay_;
    std::unique_ptr<AppInstance> host_, controller_;
    std::unique_ptr<PhysicalKeyboard> keyboard_;
    std::string language_;
    int shots_ = 0;
};

TEST_F(RemoteHelpTest, ControllerConnectsWithFullControlClicksTypesAndEnds) {
    startApps("en");
    const std::string code = shareHost();
    ASSERT_FALSE(HasFailure());
    ASSERT_NO_FATAL_FAILURE(requestAccess(code));

    // The host allows Full Control, which needs the PIN shown on the host.
    ASSERT_TRUE(press(*host_, "consentOptionFullControl"));
    ASSERT_TRUE(waitProperty(*host_, "consentOptionFullControl", "checked", "true"));
    ASSERT_TRUE(press(*host_, "consentAllowButton"));
    ASSERT_TRUE(waitDialog(*host_, "hostPinDialog"));
    std::string pin;
    ASSERT_TRUE(waitUntil(
        [&] {
            pin = host_->property("hostPinLabel", "text").value_or("");
            return allDigits(pin, 4);
        },
        30s))
        << "host shows no PIN: \"" << pin << "\"";
    ASSERT_TRUE(waitDialog(*controller_, "pinEntryDialog", 60s));
    ASSERT_TRUE(waitUntil([&] { return controller_->focusName() == "pinEntryField"; }, 10s))
        << "PIN field not focused at once; focus " << controller_->focusName();
    ASSERT_TRUE(controller_->typeText(pin));
    ASSERT_TRUE(waitProperty(*controller_, "pinEntryField", "text", pin));
    shoot("pin");
    ASSERT_TRUE(press(*controller_, "pinEntrySubmitButton"));

    // Both sides open their session screens in Full Control.
    ASSERT_TRUE(waitVisible(*host_, "sessionScreen", 60s));
    ASSERT_TRUE(waitVisible(*controller_, "sessionScreen", 60s));
    ASSERT_TRUE(waitState(*host_, "status: SessionStatus.connected, mode: AccessMode.fullControl"));
    ASSERT_TRUE(
        waitState(*controller_, "status: SessionStatus.connected, mode: AccessMode.fullControl"));
    Mapping mapping;
    ASSERT_TRUE(remoteMapping(mapping));
    EXPECT_EQ(mapping.frameWidth, kScreenWidth);
    EXPECT_EQ(mapping.frameHeight, kScreenHeight);
    shoot("session");

    // The host's session page shows its own screen, which it shares: the preview must not film
    // itself. Within a few seconds the host sends nothing while nothing else changes.
    ASSERT_TRUE(waitUntil(
        [&] {
            return host_->property("bandwidthBadge", "text").value_or("").rfind("0 kbps", 0) == 0;
        },
        20s))
        << "the host keeps sending on a static screen: "
        << host_->property("bandwidthBadge", "text").value_or("(no badge)");
    // ... and keeps quiet for three more samples.
    std::string badge = host_->property("bandwidthBadge", "text").value_or("");
    for (int sample = 0; sample < 3; ++sample) {
        waitUntil([&] { return host_->property("bandwidthBadge", "text") != badge; }, 1500ms);
        badge = host_->property("bandwidthBadge", "text").value_or("");
        EXPECT_EQ(badge.rfind("0 kbps", 0), 0u) << "host badge: " << badge;
    }
    // An idle session renders nothing: the controller's window swaps no frame for 2 s.
    {
        auto frames = [&] {
            return std::stoi(
                controller_->property("remoteFrameView", "windowFrames").value_or("-1"));
        };
        int last = frames();
        auto quietSince = Clock::now();
        const bool quiet = waitUntil(
            [&] {
                const int now = frames();
                if (now != last) {
                    last = now;
                    quietSince = Clock::now();
                }
                return Clock::now() - quietSince >= 2s;
            },
            20s);
        EXPECT_TRUE(quiet) << "the controller keeps rendering an idle session";
    }

    {
        // An X client on the host's display, covering it and holding its keyboard focus: where
        // the controller's clicks and keys must land.
        ASSERT_EQ(::setenv("DISPLAY", hostDisplay_->name().c_str(), 1), 0);
        X11InputObserver observer;
        ASSERT_TRUE(observer.ok());

        // Clicks at two places of the picture arrive at the matching host pixels.
        struct Target {
            int fx, fy;
        };
        for (const Target t : {Target{400, 300}, Target{1210, 770}}) {
            observer.discardPending();
            const auto [sx, sy] = mapping.screenPointFor(t.fx, t.fy);
            const auto [ex, ey] = mapping.framePixelAt(sx, sy);
            ASSERT_TRUE(controller_->click(sx, sy)) << "xdotool click failed";
            const auto down = observer.next(
                [](const SeenInput& s) { return s.kind == SeenInput::buttonPress; }, 15s);
            ASSERT_TRUE(down) << "no button press on the host for frame pixel " << t.fx << ","
                              << t.fy;
            EXPECT_EQ(down->button, 1u);
            EXPECT_EQ(down->rootX, ex);
            EXPECT_EQ(down->rootY, ey);
            const auto up = observer.next(
                [](const SeenInput& s) { return s.kind == SeenInput::buttonRelease; }, 15s);
            ASSERT_TRUE(up) << "no button release on the host";
            EXPECT_EQ(up->button, 1u);
        }
        shoot("session-clicked");

        // Actual size and full screen: the picture moves and scales, clicks still land on the
        // host pixel under the pointer.
        auto clickLands = [&](int fx, int fy) -> testing::AssertionResult {
            Mapping m;
            auto mapped = remoteMapping(m);
            if (!mapped) return mapped;
            observer.discardPending();
            const auto [sx, sy] = m.screenPointFor(fx, fy);
            const auto [ex, ey] = m.framePixelAt(sx, sy);
            if (!controller_->click(sx, sy))
                return testing::AssertionFailure() << "xdotool click failed";
            const auto down = observer.next(
                [](const SeenInput& s) { return s.kind == SeenInput::buttonPress; }, 15s);
            if (!down) return testing::AssertionFailure() << "no press for " << fx << "," << fy;
            if (down->rootX != ex || down->rootY != ey)
                return testing::AssertionFailure() << "press at " << down->rootX << ","
                                                   << down->rootY << ", not " << ex << "," << ey;
            observer.next([](const SeenInput& s) { return s.kind == SeenInput::buttonRelease; },
                          15s);
            return testing::AssertionSuccess();
        };
        ASSERT_TRUE(press(*controller_, "scaleModeButton"));
        ASSERT_TRUE(waitProperty(*controller_, "remoteFrameView", "actualSize", "true"));
        // 1:1 in a smaller window: the top-left part shows, with scroll bars.
        ASSERT_TRUE(waitVisible(*controller_, "pictureScrollV"));
        EXPECT_TRUE(clickLands(300, 200));
        shoot("session-actual-size");
        ASSERT_TRUE(press(*controller_, "scaleModeButton"));
        ASSERT_TRUE(waitProperty(*controller_, "remoteFrameView", "actualSize", "false"));
        ASSERT_TRUE(press(*controller_, "fullScreenButton"));
        ASSERT_TRUE(waitVisible(*controller_, "leaveFullScreenButton"));
        ASSERT_TRUE(waitGone(*controller_, "fullScreenButton"));
        // The window fills the display: the picture is as wide as the screen.
        ASSERT_TRUE(waitUntil(
            [&] {
                Mapping m;
                return remoteMapping(m) && std::abs(m.picture.w - kScreenWidth) < 2;
            },
            15s));
        EXPECT_TRUE(clickLands(1210, 770));
        shoot("session-full-screen");
        ASSERT_TRUE(press(*controller_, "leaveFullScreenButton"));
        ASSERT_TRUE(waitVisible(*controller_, "fullScreenButton"));

        // Keys from the controller's keyboard reach the host while the picture has the focus.
        // The capture starts when the focus reaches the session controller, so a probe key is
        // pressed until the first one arrives.
        PhysicalKeyboard& keyboard = *keyboard_;
        const bool probed = waitUntil(
            [&] {
                keyboard.typeText("q");
                return observer
                    .next(
                        [](const SeenInput& s) {
                            return s.kind == SeenInput::keyPress && s.keysym == 'q';
                        },
                        1s)
                    .has_value();
            },
            30s);
        ASSERT_TRUE(probed) << "no key from the controller reached the host; controller focus "
                            << controller_->focusName();
        observer.discardPending();
        const std::string typed = "hello remote";
        ASSERT_TRUE(keyboard.typeText(typed));
        std::string received;
        while (received.size() < typed.size()) {
            // A late probe key is not part of the text (which has no q).
            const auto key = observer.next(
                [](const SeenInput& s) { return s.kind == SeenInput::keyPress && s.keysym != 'q'; },
                10s);
            if (!key) break;
            received += static_cast<char>(key->keysym);
        }
        EXPECT_EQ(received, typed);
        shoot("session-typed");

        // The type-text dialog sends its whole text in one go; the host types it.
        ASSERT_TRUE(press(*controller_, "typeTextButton"));
        ASSERT_TRUE(waitVisible(*controller_, "typeTextField"));
        ASSERT_TRUE(waitUntil([&] { return controller_->focusName() == "typeTextField"; }, 10s))
            << "type-text field not focused at once; focus " << controller_->focusName();
        const std::string text = "typed 42";
        ASSERT_TRUE(controller_->typeText(text));
        ASSERT_TRUE(waitProperty(*controller_, "typeTextField", "text", text));
        shoot("type-text");
        observer.discardPending();
        ASSERT_TRUE(press(*controller_, "typeTextTypeButton"));
        std::string injected;
        while (injected.size() < text.size()) {
            const auto key = observer.next(
                [](const SeenInput& s) { return s.kind == SeenInput::keyPress; }, 10s);
            if (!key) break;
            injected += static_cast<char>(key->keysym);
        }
        EXPECT_EQ(injected, text);
        ASSERT_TRUE(waitGone(*controller_, "typeTextField"));
    }

    // A file sent from the controller's side panel arrives on the host, which accepts the offer.
    {
        const std::string name = "handover.bin";
        const std::string source = work_->path() + "/controller/home/" + name;
        const std::string receiveFolder = work_->path() + "/host/home/Downloads/Quorvel";
        constexpr size_t kBytes = 3'000'000;  // about 190 chunks
        writeRandomFile(source, kBytes);
        ASSERT_TRUE(press(*controller_, "chatFilesButton"));
        ASSERT_TRUE(waitDialog(*controller_, "sessionSidePanel"));
        ASSERT_TRUE(press(*controller_, "filesTab"));
        ASSERT_TRUE(press(*controller_, "sendFileButton"));
        // The picker opens in the home folder; its rows are named by position.
        std::string row;
        ASSERT_TRUE(waitUntil(
            [&] {
                for (int i = 0; i < 20 && row.empty(); ++i) {
                    const std::string candidate = "fileDialogDelegate" + std::to_string(i);
                    if (controller_->property(candidate, "fileName") == name) row = candidate;
                }
                return !row.empty();
            },
            30s))
            << "the file picker does not list " << name;
        shoot("file-picker");
        const auto where = controller_->geometry(row);
        ASSERT_TRUE(where);
        ASSERT_TRUE(controller_->doubleClick(where->centreX(), where->centreY()));

        ASSERT_TRUE(waitDialog(*host_, "fileOfferDialog", 30s));
        const std::string offer = host_->property("fileOfferText", "text").value_or("");
        EXPECT_NE(offer.find("\"" + name + "\""), std::string::npos) << offer;
        EXPECT_NE(offer.find(receiveFolder), std::string::npos) << offer;
        shoot("file-offer");
        ASSERT_TRUE(press(*host_, "fileOfferReceiveButton"));
        ASSERT_TRUE(waitGone(*host_, "fileOfferDialog"));
        // The finished download is renamed into the folder in one step.
        const std::string received = receiveFolder + "/" + name;
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(received); }, 60s))
            << "nothing arrived in " << receiveFolder;
        EXPECT_EQ(std::filesystem::file_size(received), kBytes);
        EXPECT_EQ(sha256Of(received), sha256Of(source));
        // The sender's row reaches 100 %.
        EXPECT_TRUE(waitProperty(*controller_, "transferPercent0", "text", "100%"));
        shoot("file-received");
        ASSERT_TRUE(controller_->key("Escape"));
        ASSERT_TRUE(waitGone(*controller_, "sessionSidePanel"));
    }

    // The controller ends the session: both leave the session screen and the host waits again
    // with the same code.
    ASSERT_TRUE(press(*controller_, "endSessionButton"));
    ASSERT_TRUE(waitGone(*host_, "sessionScreen"));
    ASSERT_TRUE(waitGone(*controller_, "sessionScreen"));
    // The controller is back on its form, ready for the next attempt.
    ASSERT_TRUE(waitVisible(*controller_, "codeField"));
    ASSERT_TRUE(waitState(*controller_, "status: SessionStatus.ended"));
    ASSERT_TRUE(waitVisible(*host_, "hostScreen"));
    ASSERT_TRUE(waitProperty(*host_, "hostStatusLabel", "text", kWaitingText));
    EXPECT_EQ(host_->property("hostCodeLabel", "text").value_or(""), code);
    ASSERT_TRUE(waitState(*host_, "status: SessionStatus.waitingForPeer"));
    shoot("ended");
}

// Pictures of the four screens in English and Bengali for the README, cropped to the window.
// Run on demand: test_e2e_remote_help --gtest_also_run_disabled_tests
//   --gtest_filter='*ReadmeScreenshots*'  (writes docs/screenshots/ in the source folder).
class ReadmeScreenshots : public RemoteHelpTest, public testing::WithParamInterface<std::string> {
protected:
    void keep(AppInstance& app, const std::string& display, const std::string& screen) {
        const auto window = app.ask("window");
        std::optional<Rect> crop;
        if (window && window->rfind("ok ", 0) == 0) crop = parseRect(window->substr(3));
        const std::string dir = sourceDir() + "/docs/screenshots";
        std::filesystem::create_directories(dir);
        EXPECT_TRUE(screenshot(display, dir + "/" + screen + "-" + GetParam() + ".png", crop));
    }
};

TEST_P(ReadmeScreenshots, DISABLED_HomeHostControllerSession) {
    startApps(GetParam());
    const std::string code = shareHost();
    ASSERT_FALSE(HasFailure());
    keep(*controller_, controllerDisplay_->name(), "home");
    keep(*host_, hostDisplay_->name(), "host");
    ASSERT_NO_FATAL_FAILURE(
        requestAccess(code, [&] { keep(*controller_, controllerDisplay_->name(), "controller"); }));
    ASSERT_TRUE(press(*host_, "consentAllowButton"));
    ASSERT_TRUE(waitVisible(*controller_, "sessionScreen", 60s));
    ASSERT_TRUE(waitVisible(*host_, "sessionScreen", 60s));
    Mapping mapping;
    ASSERT_TRUE(remoteMapping(mapping));
    // The controller's picture shows the host's own session screen once the host's preview
    // runs; two fresh bandwidth samples later it has reached the controller.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto size =
                parsePair(host_->property("remoteFrameView", "pictureSize").value_or(""));
            return size && size->first > 0;
        },
        60s));
    std::string badge = controller_->property("bandwidthBadge", "text").value_or("");
    int samples = 0;
    waitUntil(
        [&] {
            const std::string now = controller_->property("bandwidthBadge", "text").value_or("");
            if (now != badge) {
                badge = now;
                ++samples;
            }
            return samples >= 2;
        },
        10s);
    keep(*controller_, controllerDisplay_->name(), "session");
}

INSTANTIATE_TEST_SUITE_P(Languages, ReadmeScreenshots, testing::Values("en", "bn"));

}  // namespace
}  // namespace quorvel::e2e
