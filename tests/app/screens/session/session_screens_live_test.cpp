// Both session pages over a real session on this test's Xvfb: the host's page previews its own
// captured screen, the controller's page composes the same picture from the link, and the
// controller's pointer in Guide mode arrives on the host as guide moves and taps, and the
// host's trust action reports success.
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "screens/session_input_mapper.h"
#include "screens/session_screen_model.h"
#include "services/screen/frame_compositor.h"
#include "support/session_pair.h"

using namespace quorvel;
using namespace quorvel::test;
using Kind = SessionInputMapper::PointerKind;
using Device = SessionInputMapper::PointerDevice;

namespace {

bool hasPicture(const SessionScreenModel& model) {
    return model.compositor() && !model.compositor()->currentImage().isNull();
}

}  // namespace

TEST(SessionScreenLive, BothPagesShowTheHostScreenAndGuideInputArrives) {
    SignalServer server(noGracePeriod());
    Side host(urlOf(server));
    Side controller(urlOf(server));
    requestConnection(host, controller);
    grantAndConnect(host, controller, AccessMode::guide);
    ASSERT_EQ(controller.status(), SessionStatus::connected) << controller.describe();

    auto hostPage = std::make_unique<SessionScreenModel>();
    hostPage->setApp(host.container.get());
    hostPage->start();
    auto controllerPage = std::make_unique<SessionScreenModel>();
    controllerPage->setApp(controller.container.get());
    controllerPage->start();
    ASSERT_TRUE(hostPage->isHost());
    ASSERT_FALSE(controllerPage->isHost());

    ASSERT_TRUE(QTest::qWaitFor([&] { return hasPicture(*hostPage); }, 20'000))
        << "the host's preview never showed a picture";
    ASSERT_TRUE(QTest::qWaitFor([&] { return hasPicture(*controllerPage); }, 20'000))
        << "the controller never composed a picture";
    const QSize frame = controllerPage->compositor()->currentImage().size();
    EXPECT_EQ(frame, hostPage->compositor()->currentImage().size());

    // The pointer over a picture drawn at half size: local (50, 25) is frame pixel (100, 50).
    QSignalSpy moves(host.controller, &SessionController::guideCursorMove);
    QSignalSpy taps(host.controller, &SessionController::tapIndicator);
    const QSizeF drawn(frame.width() / 2.0, frame.height() / 2.0);
    // The input channel may still be opening: press until the first tap arrives.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            controllerPage->input()->pointer(int(Kind::Down), int(Device::Mouse), 1, 50, 25,
                                             drawn.width(), drawn.height(), frame.width(),
                                             frame.height());
            return taps.count() > 0;
        },
        10'000));
    EXPECT_EQ(taps.first().at(0).toInt(), 100);
    EXPECT_EQ(taps.first().at(1).toInt(), 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return moves.count() > 0; }, 5000));
    EXPECT_EQ(moves.last().at(0).toInt(), 100);
    EXPECT_EQ(moves.last().at(1).toInt(), 50);

    // The host trusts the controller from its page: the message comes once it is stored.
    ASSERT_TRUE(QTest::qWaitFor([&] { return hostPage->showTrust(); }, 5000));
    QSignalSpy snacks(hostPage.get(), &SessionScreenModel::snack);
    hostPage->trustDevice();
    ASSERT_TRUE(QTest::qWaitFor([&] { return snacks.count() == 1; }, 10'000));
    EXPECT_EQ(snacks.first().at(0).toString(), QStringLiteral("Device trusted for View Only."));

    // Closing both pages leaves the session up.
    hostPage.reset();
    controllerPage.reset();
    QTest::qWait(300);
    EXPECT_EQ(host.status(), SessionStatus::connected);
    EXPECT_EQ(controller.status(), SessionStatus::connected);
}
