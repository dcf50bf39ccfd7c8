// Chat between two real peers: both ways, in order, non-ASCII text intact, and the received
// message shown as the other role's with the sender's clock.

#include "services/session_features/chat_service.h"
#include "features_fixture.h"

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
    // Own messages are published at once, received ones as they arrive: each side's list holds
    // the other side's messages in the order they were sent.
    auto from = [](const std::vector<ChatMessage>& list, PeerRole role) {
        std::vector<ChatMessage> out;
        for (const auto& m : list)
            if (m.sender == role) out.push_back(m);
        return out;
    };
    const auto received = from(atHost, PeerRole::controller);
    const auto sent = from(atController, PeerRole::controller);
    ASSERT_EQ(received.size(), 3u);
    ASSERT_EQ(sent.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(received[i].text, fromController[i]);
        EXPECT_EQ(sent[i].text, fromController[i]);
        // The same moment on both sides, to the millisecond.
        EXPECT_EQ(received[i].sentAt, sent[i].sentAt);
    }
    ASSERT_EQ(from(atController, PeerRole::host).size(), 1u);
    EXPECT_EQ(from(atController, PeerRole::host)[0].text, QStringLiteral("ঠিক আছে — done"));
    EXPECT_EQ(from(atHost, PeerRole::host).size(), 1u);

    // After dispose nothing more is published.
    host.dispose();
    controller.send(QStringLiteral("late"));
    ASSERT_TRUE(waitUntil([&] { return atController.size() == 5; }, 5s));
    EXPECT_FALSE(waitUntil([&] { return atHost.size() > 4; }, 300ms));
}

}  // namespace
}  // namespace quorvel::testing
