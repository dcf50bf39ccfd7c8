// Remote help with the host on a GNOME desktop: the host app runs on Qt's wayland platform on a
// headless mutter with its own D-Bus session, PipeWire, WirePlumber and desktop portal, so it
// shares the screen and takes input through the portal, and the desktop asks its own question
// in its own dialog; the controller app runs on a headless sway. A real quorvel-signal between
// them. The host's picture is compared with what the controller's compositor shows, and the
// controller's click and keys must reach a Wayland client on the host (wev, whose log is read
// back).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "e2e/app_waits.h"
#include "e2e/gnome_desk.h"
#include "e2e/harness.h"
#include "e2e/private_network.h"
#include "e2e/remote_picture.h"
#include "e2e/wayland_desk.h"
#include "e2e/wev_checks.h"
#include "support/signal_server.h"
#include "support/sway_session.h"

namespace quorvel::e2e {
namespace {

constexpr int kHostWidth = 1280;
constexpr int kHostHeight = 720;
constexpr int kControllerWidth = 1280;
constexpr int kControllerHeight = 800;

bool allDigits(const std::string& s, size_t length) {
    return s.size() == length &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class GnomeSessionTest : public testing::Test {
protected:
    void SetUp() override {
        const auto& net = privateNetwork();
        if (net.status == PrivateNetwork::Status::notPermitted)
            GTEST_SKIP() << "needs its own network namespace (root): " << net.detail;
        ASSERT_EQ(net.status, PrivateNetwork::Status::ready) << net.detail;
        std::string why;
        if (!test::SwaySession::available(&why)) GTEST_SKIP() << "no Wayland compositor: " << why;
        for (const char* tool : {"grim", "wev"})
            if (test::run({"sh", "-c", std::string("command -v ") + tool}, {}, nullptr, 10s) != 0)
                GTEST_SKIP() << tool << " is not installed (scripts/packages)";

        work_ = std::make_unique<TempDir>();
        artifacts_ = artifactDir("e2e/GnomeSession");
        for (const auto& entry : std::filesystem::directory_iterator(artifacts_))
            std::filesystem::remove_all(entry.path());
        host_ = std::make_unique<GnomeDesk>(kHostWidth, kHostHeight);
        if (!host_->running()) GTEST_SKIP() << "no GNOME desktop: " << host_->error();
        controller_ = std::make_unique<Desk>("controller", kControllerWidth, kControllerHeight,
                                             std::vector<std::string>{}, artifacts_);
        if (!controller_->running())
            GTEST_SKIP() << "no Wayland compositor: " << controller_->error();
        ASSERT_TRUE(controller_->startDriver(work_->path()));

        test::SignalServer::Options serverOptions;
        serverOptions.tls = true;
        server_ = std::make_unique<test::SignalServer>(serverOptions);
    }

    void TearDown() override {
        if (HasFailure()) {
            shoot("failure");
            if (host_) host_->session().copyLogs(artifacts_);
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
        if (host_ && host_->running()) host_->shoot(stem + "-host.ppm");
        if (controller_) controller_->shoot(stem + "-controller.ppm");
    }

    // A click on the controller's control through its compositor's virtual pointer, once the
    // control stands still.
    testing::AssertionResult pressOnController(const std::string& objectName,
                                               std::chrono::milliseconds limit = 30s) {
        return pressWhenStill(
            *controllerApp_, objectName,
            [&](int x, int y) {
                return controller_->input("click " + std::to_string(x) + " " + std::to_string(y));
            },
            limit);
    }

    // The controller asks for the host's code (typed into the code field unless it still
    // holds it) and the host's user allows `option` in the app's own dialog.
    void request(const std::string& code, const std::string& option) {
        AppInstance& host = *hostApp_;
        AppInstance& controller = *controllerApp_;
        ASSERT_TRUE(waitVisible(controller, "codeField"));
        if (controller.property("codeField", "text") != code) {
            ASSERT_TRUE(pressOnController("codeField"));
            ASSERT_TRUE(waitUntil([&] { return controller.focusName() == "codeField"; }, 10s))
                << "code field never took the keyboard; focus " << controller.focusName();
            ASSERT_TRUE(controller_->input("text " + code));
            ASSERT_TRUE(waitProperty(controller, "codeField", "text", code));
        }
        ASSERT_TRUE(pressOnController("controllerConnectButton"));

        ASSERT_TRUE(waitVisible(host, "consentDialog", 60s));
        ASSERT_TRUE(waitProperty(host, "consentDialog", "opened", "true"));
        shoot("consent");
        ASSERT_TRUE(host_->press(host, option));
        ASSERT_TRUE(waitProperty(host, option, "checked", "true"));
        ASSERT_TRUE(host_->press(host, "consentAllowButton"));
    }

    // As request(), with Full Control: the controller then types the PIN the host shows.
    void requestFullControl(const std::string& code) {
        AppInstance& host = *hostApp_;
        AppInstance& controller = *controllerApp_;
        request(code, "consentOptionFullControl");
        if (HasFatalFailure()) return;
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
        ASSERT_TRUE(pressOnController("pinEntrySubmitButton"));
    }

    std::unique_ptr<TempDir> work_;
    std::string artifacts_;
    std::unique_ptr<GnomeDesk> host_;
    std::unique_ptr<Desk> controller_;
    std::unique_ptr<test::SignalServer> server_;
    std::unique_ptr<AppInstance> hostApp_, controllerApp_;
    int shots_ = 0;
};

TEST_F(GnomeSessionTest, ControllerSeesTheGnomeHostAndItsClickAndKeysReachAWaylandClient) {
    startApps();
    AppInstance& host = *hostApp_;
    AppInstance& controller = *controllerApp_;
    ASSERT_TRUE(waitVisible(host, "shareButton", 120s));
    ASSERT_TRUE(waitVisible(controller, "connectButton", 120s));
    EXPECT_NE(host.logText().find("platform: wayland"), std::string::npos)
        << "the host app does not run on Qt's wayland platform";
    ASSERT_TRUE(host_->locate(host));
    shoot("home");

    // The host shares; its code is typed on the controller.
    ASSERT_TRUE(host_->press(host, "shareButton"));
    std::string code;
    ASSERT_TRUE(waitUntil(
        [&] {
            code = host.property("hostCodeLabel", "text").value_or("");
            return host.visible("hostCodeLabel") && allDigits(code, 9);
        },
        60s))
        << "no code on the host screen; state " << host.state();
    ASSERT_TRUE(pressOnController("connectButton"));

    // The host's user allows View Only in the app, then declines in the desktop's own dialog:
    // the controller is told no, as if Deny had been pressed, and the host waits again under
    // the same code. Neither side ever had a session.
    request(code, "consentOptionViewOnly");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(host_->answerDialog(false))
        << "the desktop's dialog did not show or take the answer";
    ASSERT_TRUE(waitState(controller, "status: SessionStatus.ended", 30s));
    ASSERT_TRUE(waitState(host, "status: SessionStatus.waitingForPeer", 30s));
    EXPECT_EQ(host.property("hostCodeLabel", "text"), code);
    ASSERT_TRUE(waitVisible(controller, "controllerConnectButton"));
    EXPECT_FALSE(controller.visible("controllerErrorLabel"))
        << controller.property("controllerErrorLabel", "text").value_or("");
    EXPECT_FALSE(controller.visible("remoteFrameView"));
    EXPECT_TRUE(waitGone(host, "consentDialog"));
    EXPECT_TRUE(
        waitProperty(host, "hostStatusLabel", "text", "Waiting for a controller to connect…"));
    shoot("declined-on-the-desktop");

    // Asked again, the host's user allows Full Control in both dialogs.
    requestFullControl(code);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(host_->answerDialog(true))
        << "the desktop's dialog did not show or take the answer";
    ASSERT_TRUE(
        waitState(host, "status: SessionStatus.connected, mode: AccessMode.fullControl", 60s));
    ASSERT_TRUE(waitState(controller,
                          "status: SessionStatus.connected, mode: AccessMode.fullControl", 60s));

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
    const auto shootController = [&](const std::string& path) {
        const bool shot = controller_->shoot(path);
        const auto c = readPpm(path);
        return shot && c && c->width == kControllerWidth;
    };
    const bool same = remote.waitSame([&](const std::string& path) { return host_->shoot(path); },
                                      shootController, work_->path(), 30s);
    shoot("session");
    EXPECT_TRUE(same) << "the controller's picture differs from the host's screen (largest cell "
                         "difference "
                      << remote.worst() << ", picture at " << describe(remote.picture()) << ")";

    // wev comes up on the host where mutter puts it; the hand's pointer finds it there: two
    // moves a known step apart that wev reports as the same step are over wev, and tell where
    // its surface starts.
    WevLog wev(host_->session().clientEnvironment());
    ASSERT_TRUE(wev.waitFor({"xdg_toplevel", "configure"}, 20s)) << wev.log();
    const auto lastPosition = [&]() -> std::optional<std::pair<double, double>> {
        const std::string& log = wev.log();
        const size_t at = log.rfind("x, y: ");
        double lx = 0, ly = 0;
        if (at == std::string::npos ||
            std::sscanf(log.c_str() + at, "x, y: %lf, %lf", &lx, &ly) != 2)
            return std::nullopt;
        return std::pair{lx, ly};
    };
    const auto overWev = [&](int x, int y) -> std::optional<std::pair<int, int>> {
        std::optional<std::pair<int, int>> origin;
        waitUntil(
            [&] {
                host_->hand().move(x, y);
                wev.waitFor({"wl_pointer"}, 400ms);
                const auto a = lastPosition();
                host_->hand().move(x + 10, y + 6);
                wev.waitFor({"wl_pointer", "motion"}, 400ms);
                const auto b = lastPosition();
                if (!a || !b || b->first - a->first != 10 || b->second - a->second != 6)
                    return false;
                origin = {x + 10 - int(b->first), y + 6 - int(b->second)};
                return true;
            },
            1500ms);
        return origin;
    };
    std::pair<int, int> inside{-1, -1}, origin{0, 0};
    for (int ring = 0; ring <= 6 && inside.first < 0; ++ring)
        for (int dy = -ring; dy <= ring && inside.first < 0; ++dy)
            for (int dx = -ring; dx <= ring && inside.first < 0; ++dx) {
                if (std::max(std::abs(dx), std::abs(dy)) != ring) continue;
                const int x = kHostWidth / 2 + dx * 90, y = kHostHeight / 2 + dy * 50;
                if (x < 0 || y < 0 || x + 10 >= kHostWidth || y + 6 >= kHostHeight) continue;
                if (const auto found = overWev(x, y)) {
                    inside = {x, y};
                    origin = *found;
                }
            }
    ASSERT_GE(inside.first, 0) << "the pointer never entered wev\n" << wev.log();
    shoot("wev");

    // A click on wev in the controller's picture arrives at wev, at that place.
    const auto picture = remote.onController();
    ASSERT_TRUE(picture);
    const int hx = inside.first + 7, hy = inside.second + 5;
    const auto [sx, sy] = remote.toController(*picture, hx, hy);
    const ControllerInput input = [&](const std::string& command) {
        return controller_->input(command);
    };
    expectClickAtWev(wev, input, sx, sy, hx - origin.first, hy - origin.second,
                     "wev at " + std::to_string(origin.first) + "," +
                         std::to_string(origin.second) + ", picture at " + describe(picture));
    if (HasFatalFailure()) return;
    expectTypingReachesWev(wev, input, controller);
    if (HasFatalFailure()) return;
    shoot("session-typed");
    std::ofstream(artifacts_ + "/wev.log") << wev.log();
}

}  // namespace
}  // namespace quorvel::e2e
