// Remote help between two apps that run natively on Wayland: each on a headless sway of its own
// (Qt's wayland platform), a real quorvel-signal between them. The apps are driven through the
// compositors' virtual pointer and keyboard; the host's picture is compared with what the
// controller's compositor shows, and the controller's click and keys must reach a Wayland client
// on the host (wev, whose log is read back).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "e2e/app_waits.h"
#include "e2e/harness.h"
#include "e2e/private_network.h"
#include "e2e/wayland_desk.h"
#include "e2e/wev_checks.h"
#include "support/signal_server.h"
#include "support/sway_session.h"

namespace quorvel::e2e {
namespace {

using test::SwaySession;

constexpr int kHostWidth = 1024;
constexpr int kHostHeight = 640;
constexpr int kControllerWidth = 1280;
constexpr int kControllerHeight = 800;
// Ctrl+Alt+K as a keyboard sends it: the modifier keys themselves and the compositor's modifier
// state (a virtual keyboard has to send both).
const std::vector<std::string> kCtrlAltK{"-P", "Control_L", "-P", "Alt_L", "-M", "ctrl",
                                         "-M", "alt",       "-k", "k",     "-m", "alt",
                                         "-m", "ctrl",      "-p", "Alt_L", "-p", "Control_L"};
// wev floats here on the host's screen, over the app.
constexpr int kWevLeft = 60, kWevTop = 60, kWevWidth = 360, kWevHeight = 240;

bool allDigits(const std::string& s, size_t length) {
    return s.size() == length &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class WaylandSessionTest : public testing::Test {
protected:
    void SetUp() override {
        const auto& net = privateNetwork();
        if (net.status == PrivateNetwork::Status::notPermitted)
            GTEST_SKIP() << "needs its own network namespace (root): " << net.detail;
        ASSERT_EQ(net.status, PrivateNetwork::Status::ready) << net.detail;
        std::string why;
        if (!SwaySession::available(&why)) GTEST_SKIP() << "no Wayland compositor: " << why;
        for (const char* tool : {"grim", "wev", "wtype"})
            if (test::run({"sh", "-c", std::string("command -v ") + tool}, {}, nullptr, 10s) != 0)
                GTEST_SKIP() << tool << " is not installed (scripts/packages)";

        work_ = std::make_unique<TempDir>();
        artifacts_ = artifactDir("e2e/WaylandSession");
        for (const auto& entry : std::filesystem::directory_iterator(artifacts_))
            std::filesystem::remove_all(entry.path());
        host_ = std::make_unique<Desk>(
            "host", kHostWidth, kHostHeight,
            std::vector<std::string>{"for_window [app_id=\"wev\"] floating enable, resize set " +
                                     std::to_string(kWevWidth) + " " + std::to_string(kWevHeight) +
                                     ", move position " + std::to_string(kWevLeft) + " " +
                                     std::to_string(kWevTop)},
            artifacts_);
        if (!host_->running()) GTEST_SKIP() << "no Wayland compositor: " << host_->error();
        // A shortcut of the controller's desktop: while keys are captured it must reach the host.
        // Its mark goes where sway, running as nobody in its own user namespace, may write.
        char markerDir[] = "/tmp/quorvel-shortcut-XXXXXX";
        ASSERT_NE(::mkdtemp(markerDir), nullptr);
        markerDir_ = markerDir;
        ::chmod(markerDir, 0777);
        marker_ = markerDir_ + "/controller-shortcut-ran";
        controller_ = std::make_unique<Desk>(
            "controller", kControllerWidth, kControllerHeight,
            std::vector<std::string>{"bindsym Ctrl+Alt+k exec touch " + marker_}, artifacts_);
        if (!controller_->running())
            GTEST_SKIP() << "no Wayland compositor: " << controller_->error();
        ASSERT_TRUE(host_->startDriver(work_->path()));
        ASSERT_TRUE(controller_->startDriver(work_->path()));

        test::SignalServer::Options serverOptions;
        serverOptions.tls = true;
        server_ = std::make_unique<test::SignalServer>(serverOptions);
    }

    void TearDown() override {
        if (HasFailure()) {
            shoot("failure");
            if (host_) host_->saveTree(artifacts_ + "/failure-host-tree.json");
            if (controller_) controller_->saveTree(artifacts_ + "/failure-controller-tree.json");
            for (AppInstance* app : {hostApp_.get(), controllerApp_.get()}) {
                if (!app) continue;
                std::cerr << "---- " << app->name() << " state: " << app->state() << "\n---- "
                          << app->name() << " focus: " << app->focusName() << "\n";
            }
        }
        hostApp_.reset();
        controllerApp_.reset();
        controller_.reset();
        host_.reset();
        if (!markerDir_.empty()) std::filesystem::remove_all(markerDir_);
    }

    void startApps() {
        auto [h, c] =
            appPairOptions(work_->path(), artifacts_, server_->wsUrl(), server_->caFile());
        h.env = host_->appEnvironment();
        c.env = controller_->appEnvironment();
        hostApp_ = std::make_unique<AppInstance>(h);
        controllerApp_ = std::make_unique<AppInstance>(c);
    }

    void shoot(const std::string& step) {
        char prefix[16];
        std::snprintf(prefix, sizeof prefix, "%02d-", ++shots_);
        const std::string stem = artifacts_ + "/" + prefix + step;
        for (auto [desk, name] :
             {std::pair{host_.get(), "host"}, {controller_.get(), "controller"}})
            if (desk) desk->shoot(stem + "-" + name + ".ppm");
    }

    // A click, through the compositor's virtual pointer, on a control once it stands still.
    testing::AssertionResult press(AppInstance& app, Desk& desk, const std::string& objectName,
                                   std::chrono::milliseconds limit = 30s) {
        return pressWhenStill(
            app, objectName,
            [&](int x, int y) {
                return desk.input("click " + std::to_string(x) + " " + std::to_string(y));
            },
            limit);
    }

    std::unique_ptr<TempDir> work_;
    std::string artifacts_;
    std::string markerDir_, marker_;
    std::unique_ptr<Desk> host_, controller_;
    std::unique_ptr<test::SignalServer> server_;
    std::unique_ptr<AppInstance> hostApp_, controllerApp_;
    int shots_ = 0;
};

TEST_F(WaylandSessionTest, ControllerSeesHostAndItsClickAndKeysReachAWaylandClient) {
    startApps();
    AppInstance& host = *hostApp_;
    AppInstance& controller = *controllerApp_;
    ASSERT_TRUE(waitVisible(host, "shareButton", 120s));
    ASSERT_TRUE(waitVisible(controller, "connectButton", 120s));
    EXPECT_NE(host.logText().find("platform: wayland"), std::string::npos)
        << "the host app does not run on Qt's wayland platform";
    shoot("home");
    // Before any capture the controller's desktop runs its shortcut: the check at the end means
    // something.
    ASSERT_TRUE(controller_->wtype(kCtrlAltK));
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(marker_); }, 10s))
        << "the controller's compositor runs no shortcut from a virtual keyboard";
    std::filesystem::remove(marker_);

    // The host shares; its code is typed on the controller.
    ASSERT_TRUE(press(host, *host_, "shareButton"));
    std::string code;
    ASSERT_TRUE(waitUntil(
        [&] {
            code = host.property("hostCodeLabel", "text").value_or("");
            return host.visible("hostCodeLabel") && allDigits(code, 9);
        },
        60s))
        << "no code on the host screen; state " << host.state();
    ASSERT_TRUE(press(controller, *controller_, "connectButton"));
    ASSERT_TRUE(waitVisible(controller, "codeField"));
    ASSERT_TRUE(press(controller, *controller_, "codeField"));
    ASSERT_TRUE(waitUntil([&] { return controller.focusName() == "codeField"; }, 10s))
        << "code field never took the keyboard; focus " << controller.focusName();
    ASSERT_TRUE(controller_->input("text " + code));
    ASSERT_TRUE(waitProperty(controller, "codeField", "text", code));
    shoot("controller-code");
    ASSERT_TRUE(press(controller, *controller_, "controllerConnectButton"));

    // Full Control, confirmed with the PIN the host shows.
    ASSERT_TRUE(waitVisible(host, "consentDialog", 60s));
    ASSERT_TRUE(waitProperty(host, "consentDialog", "opened", "true"));
    shoot("consent");
    ASSERT_TRUE(press(host, *host_, "consentOptionFullControl"));
    ASSERT_TRUE(waitProperty(host, "consentOptionFullControl", "checked", "true"));
    ASSERT_TRUE(press(host, *host_, "consentAllowButton"));
    std::string pin;
    ASSERT_TRUE(waitUntil(
        [&] {
            pin = host.property("hostPinLabel", "text").value_or("");
            return allDigits(pin, 4);
        },
        30s))
        << "host shows no PIN";
    ASSERT_TRUE(waitVisible(controller, "pinEntryDialog", 60s));
    ASSERT_TRUE(waitUntil([&] { return controller.focusName() == "pinEntryField"; }, 10s));
    ASSERT_TRUE(controller_->input("text " + pin));
    ASSERT_TRUE(waitProperty(controller, "pinEntryField", "text", pin));
    shoot("pin");
    ASSERT_TRUE(press(controller, *controller_, "pinEntrySubmitButton"));
    ASSERT_TRUE(
        waitState(host, "status: SessionStatus.connected, mode: AccessMode.fullControl", 60s));
    ASSERT_TRUE(waitState(controller,
                          "status: SessionStatus.connected, mode: AccessMode.fullControl", 60s));

    // wev comes up on the host, floating over the app.
    WevLog wev(host_->sway().clientEnvironment());
    ASSERT_TRUE(wev.waitFor({"xdg_toplevel", "configure"}, 20s)) << wev.log();

    // The controller's picture is the host's screen: the same size, and (sampled over a grid)
    // the same colours where the controller's compositor shows it.
    std::string size;
    ASSERT_TRUE(waitUntil(
        [&] {
            size = controller.property("remoteFrameView", "pictureSize").value_or("");
            const auto pair = parsePair(size);
            return pair && pair->first == kHostWidth && pair->second == kHostHeight;
        },
        60s))
        << "controller's picture size \"" << size << "\"";
    RemotePicture remote(controller, kHostWidth, kHostHeight);
    const bool same = remote.waitSame([&](const std::string& path) { return host_->shoot(path); },
                                      [&](const std::string& path) {
                                          const bool shot = controller_->shoot(path);
                                          const auto c = readPpm(path);
                                          return shot && c && c->width == kControllerWidth;
                                      },
                                      work_->path(), 30s);
    shoot("session");
    EXPECT_TRUE(same) << "the controller's picture differs from the host's screen (largest cell "
                         "difference "
                      << remote.worst() << ", picture at " << describe(remote.picture()) << ")";

    // A click on wev in the controller's picture arrives at wev, at that place.
    const auto wevRect = host_->windowRect("wev");
    ASSERT_TRUE(wevRect) << "sway's tree has no wev window";
    auto picture = remote.onController();
    ASSERT_TRUE(picture);
    const int hx = int(wevRect->x) + 150, hy = int(wevRect->y) + 100;
    const auto [sx, sy] = remote.toController(*picture, hx, hy);
    const ControllerInput input = [&](const std::string& command) {
        return controller_->input(command);
    };
    expectClickAtWev(wev, input, sx, sy, hx - wevRect->x, hy - wevRect->y,
                     "wev at " + describe(wevRect) + ", picture at " + describe(picture));
    if (HasFatalFailure()) return;
    expectTypingReachesWev(wev, input, controller);
    if (HasFatalFailure()) return;

    // The controller's desktop keeps no shortcut for itself while its keys are captured.
    ASSERT_TRUE(controller_->wtype(kCtrlAltK));
    EXPECT_TRUE(wev.waitFor({"sym: Control_L"}, 10s)) << wev.log();
    EXPECT_TRUE(wev.waitFor({"sym: Alt_L"}, 10s)) << wev.log();
    // ... with the modifiers held on the host (Control and Mod1), so the K is a shortcut there.
    EXPECT_TRUE(wev.waitFor({"depressed: 0000000C: Control Mod1"}, 10s)) << wev.log();
    EXPECT_TRUE(wev.waitFor({"sym: k "}, 10s)) << wev.log();
    EXPECT_FALSE(std::filesystem::exists(marker_))
        << "the controller's compositor ran its own shortcut instead of passing the keys on";
    shoot("session-typed");
    std::ofstream(artifacts_ + "/wev.log") << wev.log();

    // The controller draws an arrow on the picture: the host's screen shows it over its windows
    // (the compositor's overlay layer), red along the line while the pen is down.
    // The menu opens on a click of its button (a click that only brings the window back to the
    // front opens nothing: clicked again then).
    const auto chooseTool = [&](const std::string& item) {
        return waitUntil(
                   [&] {
                       if (!controller.visible(item) &&
                           !press(controller, *controller_, "annotationToolButton", 5s))
                           return false;
                       return static_cast<bool>(waitVisible(controller, item, 2s));
                   },
                   30s) &&
               press(controller, *controller_, item);
    };
    ASSERT_TRUE(chooseTool("annotationTool1"));  // Arrow
    picture = remote.onController();
    ASSERT_TRUE(picture);
    constexpr int kArrowY = 560, kArrowFrom = 300, kArrowTo = 700;
    {
        const auto [x0, y0] = remote.toController(*picture, kArrowFrom, kArrowY);
        ASSERT_TRUE(controller_->input("press " + std::to_string(x0) + " " + std::to_string(y0)));
        for (int hx = kArrowFrom + 50; hx <= kArrowTo; hx += 50) {
            const auto [x, y] = remote.toController(*picture, hx, kArrowY);
            ASSERT_TRUE(controller_->input("move " + std::to_string(x) + " " + std::to_string(y)));
        }
    }
    int redOnLine = 0;
    const bool arrowShown = waitUntil(
        [&] {
            const std::string shot = work_->path() + "/host-arrow.ppm";
            if (!host_->shoot(shot)) return false;
            const auto h = readPpm(shot);
            if (!h) return false;
            redOnLine = 0;
            for (int x = kArrowFrom + 20; x < kArrowTo - 30; ++x) {
                bool red = false;
                for (int y = kArrowY - 4; y <= kArrowY + 4 && !red; ++y) {
                    const uint32_t p = h->at(x, y);
                    red = (p >> 16) > 0xF0 && ((p >> 8) & 0xFF) < 0x70 && (p & 0xFF) < 0x70;
                }
                redOnLine += red;
            }
            return redOnLine > (kArrowTo - kArrowFrom - 50) * 9 / 10;
        },
        15s);
    shoot("host-arrow");
    EXPECT_TRUE(arrowShown) << "red columns on the line: " << redOnLine;
    {
        const auto [x1, y1] = remote.toController(*picture, kArrowTo, kArrowY);
        ASSERT_TRUE(controller_->input("release " + std::to_string(x1) + " " + std::to_string(y1)));
    }
    ASSERT_TRUE(chooseTool("annotationTool0"));  // Off
    // The picture takes the keyboard again (a click on an empty corner of the host's page).
    {
        const auto [cx, cy] = remote.toController(*picture, kHostWidth - 12, kHostHeight - 12);
        ASSERT_TRUE(controller_->input("click " + std::to_string(cx) + " " + std::to_string(cy)));
        ASSERT_TRUE(waitUntil([&] { return controller.focusName() == "remoteKeyboard"; }, 10s))
            << "focus " << controller.focusName();
    }

    // While the desktop passes its shortcuts on, the session screen has nothing to say about keys.
    EXPECT_FALSE(controller.visible("keyCaptureNote"));
    // The desktop takes its shortcuts back (sway's switch for the user): the session screen says
    // that keys the desktop keeps act here, and they do.
    ASSERT_TRUE(controller_->command("seat seat0 shortcuts_inhibitor disable"));
    ASSERT_TRUE(waitVisible(controller, "keyCaptureNote", 10s));
    EXPECT_NE(controller.property("keyCaptureNoteText", "text").value_or("").find("Alt+Tab"),
              std::string::npos);
    EXPECT_NE(controller.logText().find("did not pass its shortcuts"), std::string::npos);
    shoot("key-capture-note");
    ASSERT_TRUE(controller_->wtype(kCtrlAltK));
    EXPECT_TRUE(waitUntil([&] { return std::filesystem::exists(marker_); }, 10s))
        << "the controller's compositor kept passing its shortcut on";
}

}  // namespace
}  // namespace quorvel::e2e
