// Chat between two real peers: both ways, in order, non-ASCII text intact, and the received
// message shown as the other role's with the sender's clock.

#include "features_fixture.h"
#include "services/session_features/chat_service.h"

namespace quorvel::testing {
namespace {

TEST(ChatService, MessagesGoBothWaysInOrderWithNonAsciiText) {
    auto pair = connectedPair();
    ChatService host(PeerRole::host, pair->host.get());
    ChatService controller(PeerRole::controller, pair->controller.get());
    std::vector<ChatMessage> atHost, atController;
    QObject::connect(&host, &ChatService::messageAdded,
                     [&](const ChatMessage& m) { atHost.push_back(m); });
    QObject::connect(&controller, &ChatService::messageAdded,
                     [&](const ChatMessage& m) { atController.push_back(m); });

    const QStringList fromController = {QStringLiteral("নমস্কার 👋"), QStringLiteral("Grüße"),
                                        QStringLiteral("line one\nline \"two\"")};
    for (const QString& t : fromController) controller.send(t);
    host.send(QStringLiteral("ঠিক আছে — done"));

    ASSERT_TRUE(waitUntil([&] { return atHost.size() == 4 && atController.size() == 4; }, 10s));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(atHost[i].text, fromController[i]);
        EXPECT_EQ(atHost[i].sender, PeerRole::controller);
        EXPECT_EQ(atController[i].text, fromController[i]);
        // Own messages carry the own role; the same moment on both sides, to the millisecond.
        EXPECT_EQ(atController[i].sender, PeerRole::controller);
        EXPECT_EQ(atHost[i].sentAt, atController[i].sentAt);
    }
    EXPECT_EQ(atHost[3].sender, PeerRole::host);
    EXPECT_EQ(atController[3].sender, PeerRole::host);
    EXPECT_EQ(atController[3].text, QStringLiteral("ঠিক আছে — done"));

    // After dispose nothing more is published.
    host.dispose();
    controller.send(QStringLiteral("late"));
    ASSERT_TRUE(waitUntil([&] { return atController.size() == 5; }, 5s));
    EXPECT_FALSE(waitUntil([&] { return atHost.size() > 4; }, 300ms));
}

}  // namespace
}  // namespace quorvel::testing
