// The signaling client and presence query against a real quorvel-signal, plus a scripted
// in-process server for frames the real one never sends.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QNetworkReply>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>
#include <memory>

#include "app/support/wait.h"
#include "models/errors.h"
#include "services/app_config.h"
#include "services/presence_service.h"
#include "services/signaling_client.h"
#include "support/signal_server.h"

using namespace quorvel;
using quorvel::test::wait;

namespace {

const QString kRoom = QStringLiteral("123456789");

QUrl url(const std::string& s) {
    return QUrl(QString::fromStdString(s));
}

// Waits until the spy has seen at least n signals in total.
bool waitCount(QSignalSpy& spy, int n, int ms = 5000) {
    while (spy.count() < n)
        if (!spy.wait(ms)) return false;
    return true;
}

SignalingMessage messageAt(QSignalSpy& spy, int i) {
    return spy.at(i).at(0).value<SignalingMessage>();
}

TEST(AppConfigUrls, PresenceFollowsSignaling) {
    EXPECT_EQ(AppConfig::presenceUrlFor(QUrl("wss://example.test:8443/ws")),
              QUrl("https://example.test:8443/presence"));
    EXPECT_EQ(AppConfig::presenceUrlFor(QUrl("ws://127.0.0.1:9000/ws")),
              QUrl("http://127.0.0.1:9000/presence"));
    EXPECT_EQ(AppConfig::signalingUrl().path(), "/ws");
}

TEST(SignalingClientTest, SendBeforeConnectFails) {
    SignalingClient client(QUrl("ws://127.0.0.1:1/ws"));
    try {
        client.send(SignalingMessage::end(kRoom));
        ADD_FAILURE();
    } catch (const StateError& e) {
        EXPECT_STREQ(e.what(), "SignalingClient.send called before connectAndJoin");
    }
}

TEST(SignalingClientTest, UnreachableServerThrowsAndStaysUnconnected) {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();  // nothing listens there now
    SignalingClient client(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
    EXPECT_THROW(
        wait(client.connectAndJoin(std::nullopt, std::nullopt, PeerRole::controller, kRoom)),
        SignalingConnectError);
    EXPECT_FALSE(client.isConnected());
}

class SignalingWithServer : public testing::TestWithParam<bool> {};

TEST_P(SignalingWithServer, PairsRelaysAndReportsLoss) {
    const bool tls = GetParam();
    quorvel::test::SignalServer server({.tls = tls});
    const auto ssl = AppConfig::sslConfigurationWith(QString::fromStdString(server.caFile()));

    SignalingClient host(url(server.wsUrl()), ssl);
    SignalingClient controller(url(server.wsUrl()), ssl);
    QSignalSpy hostMessages(&host, &SignalingClient::message);
    QSignalSpy controllerMessages(&controller, &SignalingClient::message);
    wait(host.connectAndJoin(QStringLiteral("host-key-000000000000000000000000000000000"),
                             QStringLiteral("presence-token-0000000000000000000000000000"),
                             PeerRole::host, kRoom));
    wait(controller.connectAndJoin(std::nullopt, std::nullopt, PeerRole::controller, kRoom));

    auto waitFor = [](QSignalSpy& spy, SignalingMessageType type) {
        for (int i = 0;; ++i) {
            if (i >= spy.count() && !spy.wait(5000)) return std::optional<SignalingMessage>();
            if (i < spy.count() && messageAt(spy, i).type == type)
                return std::optional(messageAt(spy, i));
        }
    };
    ASSERT_TRUE(waitFor(hostMessages, SignalingMessageType::peerJoined));
    ASSERT_TRUE(waitFor(controllerMessages, SignalingMessageType::peerJoined));
    ASSERT_TRUE(waitFor(hostMessages, SignalingMessageType::resumeToken));

    controller.send(SignalingMessage::deviceId(kRoom, QStringLiteral("controller-device")));
    const auto relayed = waitFor(hostMessages, SignalingMessageType::deviceId);
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->reason, QStringLiteral("controller-device"));

    // Presence: the joined host is online under its token; a wrong token is not.
    PresenceService presence(url(server.presenceUrl()), ssl);
    RecentDevice online{"h",
                        kRoom,
                        "Host",
                        std::nullopt,
                        QStringLiteral("presence-token-0000000000000000000000000000"),
                        {}};
    RecentDevice wrong{"w", "987654321", "Other", std::nullopt, QStringLiteral("nope"), {}};
    EXPECT_EQ(wait(presence.online({online, wrong})), QSet<QString>{kRoom});

    // close() on our side raises nothing; the server stopping raises one loss event.
    QSignalSpy controllerLost(&controller, &SignalingClient::disconnected);
    QSignalSpy hostLost(&host, &SignalingClient::disconnected);
    controller.close();
    EXPECT_FALSE(controller.isConnected());
    // A deliberate close ends with the close handshake, so the server reports a departure at
    // once instead of holding the place for the grace period (a drop gives peer-away).
    const auto gone = waitFor(hostMessages, SignalingMessageType::peerLeft);
    ASSERT_TRUE(gone);
    for (int i = 0; i < hostMessages.count(); ++i)
        EXPECT_NE(messageAt(hostMessages, i).type, SignalingMessageType::peerAway);
    server.stop();
    ASSERT_TRUE(waitCount(hostLost, 1));
    QTest::qWait(200);
    EXPECT_EQ(hostLost.count(), 1);
    EXPECT_EQ(controllerLost.count(), 0);
    EXPECT_THROW(host.send(SignalingMessage::end(kRoom)), StateError);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, SignalingWithServer, testing::Values(false, true));

TEST(SignalingClientTest, TlsWithoutTheServersAuthorityIsRefused) {
    quorvel::test::SignalServer server({.tls = true});
    SignalingClient client(url(server.wsUrl()), QSslConfiguration::defaultConfiguration());
    EXPECT_THROW(
        wait(client.connectAndJoin(std::nullopt, std::nullopt, PeerRole::controller, kRoom)),
        SignalingConnectError);
}

// Frames the real server never sends: bad JSON, non-objects, binary, unknown types.
TEST(SignalingClientTest, DropsBadFramesAndKeepsTheConnection) {
    QWebSocketServer scripted(QStringLiteral("scripted"), QWebSocketServer::NonSecureMode);
    ASSERT_TRUE(scripted.listen(QHostAddress::LocalHost));
    // The accepted socket is ours to delete.
    std::unique_ptr<QWebSocket> peer;
    QObject::connect(&scripted, &QWebSocketServer::newConnection,
                     [&] { peer.reset(scripted.nextPendingConnection()); });

    SignalingClient client(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(scripted.serverPort())));
    QSignalSpy messages(&client, &SignalingClient::message);
    wait(client.connectAndJoin(std::nullopt, std::nullopt, PeerRole::controller, kRoom));
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer != nullptr; }, 5000));

    QSignalSpy joins(peer.get(), &QWebSocket::textMessageReceived);
    ASSERT_TRUE(waitCount(joins, 1));
    EXPECT_EQ(joins.at(0).at(0).toString(),
              R"({"type":"join","room":"123456789","role":"controller"})");

    for (const char* frame :
         {"[]", "42", "{not json", R"({"type":"hello","room":"1"})", R"({"type":"peer-joined"})"})
        peer->sendTextMessage(QString::fromLatin1(frame));
    peer->sendBinaryMessage(QByteArray(R"({"type":"peer-left","room":"1"})"));
    peer->sendTextMessage(QStringLiteral(R"({"type":"peer-joined","room":"123456789"})"));
    ASSERT_TRUE(waitCount(messages, 1));
    QTest::qWait(100);
    ASSERT_EQ(messages.count(), 1);
    EXPECT_EQ(messageAt(messages, 0).type, SignalingMessageType::peerJoined);
    EXPECT_TRUE(client.isConnected());

    // After close(), the server's end of the connection raises nothing.
    QSignalSpy lost(&client, &SignalingClient::disconnected);
    client.close();
    peer->close();
    QTest::qWait(200);
    EXPECT_EQ(lost.count(), 0);
}

// Accepts the WebSocket upgrade and says goodbye in the same write, so the client learns in
// one read that the handshake is done and that the connection is ending.
class UpgradeThenGone : public QTcpServer {
public:
    explicit UpgradeThenGone(QByteArray farewell) : farewell_(std::move(farewell)) {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                accepted = s;
                connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
                connect(s, &QTcpSocket::readyRead, s, [this, s] { answer(s); });
            }
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(serverPort())); }
    QPointer<QTcpSocket> accepted;
    bool upgraded = false;

private:
    void answer(QTcpSocket* s) {
        request_ += s->readAll();
        if (!request_.contains("\r\n\r\n")) return;
        QByteArray key;
        for (const QByteArray& line : request_.split('\n'))
            if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
        const QByteArray accept =
            QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                     QCryptographicHash::Sha1)
                .toBase64();
        s->write(
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
            "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
            accept + "\r\n\r\n" + farewell_);
        upgraded = true;
        s->disconnectFromHost();
    }

    QByteArray farewell_;
    QByteArray request_;
};

// The handshake's end and the server's close frame arrive together: the connect attempt ends
// once, as a failure, and nothing of it runs again afterwards (a second resumption of the
// finished attempt used to crash the process on the next event-loop pass).
TEST(SignalingClientTest, ServerThatClosesRightAfterTheUpgradeFailsTheConnectOnce) {
    UpgradeThenGone server(QByteArray::fromHex("880203e8"));  // close 1000, unmasked
    auto client = std::make_unique<SignalingClient>(server.url());
    QSignalSpy lost(client.get(), &SignalingClient::disconnected);
    EXPECT_THROW(
        wait(client->connectAndJoin(std::nullopt, std::nullopt, PeerRole::controller, kRoom)),
        SignalingConnectError);
    EXPECT_TRUE(server.upgraded);
    EXPECT_FALSE(client->isConnected());
    // The server's end of the connection goes away only after further event-loop passes,
    // which would also deliver any stale resumption of the attempt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.accepted.isNull(); }, 5000));
    client.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(lost.count(), 0);
}

// A server that takes the connection and never answers the upgrade: closing the client (or
// deleting it) while it waits ends the attempt with a connect failure and lets the connection
// go. Before, the attempt waited for as long as the process lived, holding its socket.
TEST(SignalingClientTest, ClosingDuringTheOpeningHandshakeEndsTheAttemptAndItsConnection) {
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QPointer<QTcpSocket> accepted;
    QObject::connect(&silent, &QTcpServer::newConnection,
                     [&] { accepted = silent.nextPendingConnection(); });
    const QUrl address(QStringLiteral("ws://127.0.0.1:%1/ws").arg(silent.serverPort()));
    for (const bool deleteIt : {false, true}) {
        SCOPED_TRACE(deleteIt ? "client deleted" : "client closed");
        accepted.clear();
        auto client = std::make_unique<SignalingClient>(address);
        QSignalSpy lost(client.get(), &SignalingClient::disconnected);
        auto attempt =
            client->connectAndJoin(std::nullopt, std::nullopt, PeerRole::controller, kRoom);
        QEventLoop unused;
        std::exception_ptr error;
        bool done = false;
        auto runner = quorvel::test::detail::drive(attempt, error, done, unused);
        // The upgrade request has arrived: the client is inside its handshake.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return accepted && accepted->bytesAvailable() > 0; }, 5000));
        if (deleteIt) {
            client.reset();
        } else {
            client->close();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000))
            << "the attempt still waits for a handshake that will never come";
        EXPECT_THROW(std::rethrow_exception(error), SignalingConnectError);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !accepted || accepted->state() == QAbstractSocket::UnconnectedState; },
            5000))
            << "the client kept its connection";
        if (client) {
            EXPECT_FALSE(client->isConnected());
        }
        EXPECT_EQ(lost.count(), 0);
    }
}

// A one-shot HTTP server answering every request with a fixed response.
class FixedHttp : public QTcpServer {
public:
    explicit FixedHttp(QByteArray response) : response_(std::move(response)) {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* s = nextPendingConnection()) {
                connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    buffer_ += s->readAll();
                    const int headerEnd = buffer_.indexOf("\r\n\r\n");
                    if (headerEnd < 0) return;
                    ++requests;
                    s->write(response_);
                    s->disconnectFromHost();
                });
            }
        });
    }
    QUrl url() const {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/presence").arg(serverPort()));
    }
    int requests = 0;

private:
    QByteArray response_;
    QByteArray buffer_;
};

QByteArray http(int status, const QByteArray& body) {
    return "HTTP/1.1 " + QByteArray::number(status) +
           " X\r\nContent-Type: application/json\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

TEST(PresenceServiceTest, AnswersAndFailuresAsTable) {
    const RecentDevice withToken{"d", "123456789", "n", std::nullopt, QStringLiteral("t"), {}};
    struct Case {
        int status;
        QByteArray body;
        std::optional<QSet<QString>> expected;  // none: must fail
        const char* message;
    };
    const Case cases[] = {
        {200, R"({"online":["123456789"]})", QSet<QString>{"123456789"}, nullptr},
        {200, R"({"online":null})", QSet<QString>{}, nullptr},
        {500, R"({"error":"x"})", std::nullopt, "presence returned 500"},
        {200, R"([1,2])", std::nullopt, nullptr},
        {200, R"({"online":[1]})", std::nullopt, nullptr},
        {200, "{\"online\":[\"\xff\"]}", std::nullopt, nullptr},
    };
    for (const Case& c : cases) {
        FixedHttp server(http(c.status, c.body));
        PresenceService presence(server.url());
        try {
            const auto result = wait(presence.online({withToken}));
            ASSERT_TRUE(c.expected) << c.body.toStdString();
            EXPECT_EQ(result, *c.expected);
        } catch (const PresenceError& e) {
            EXPECT_FALSE(c.expected) << e.what();
            if (c.message) {
                EXPECT_STREQ(e.what(), c.message);
            }
        }
        EXPECT_EQ(server.requests, 1);
    }

    // Devices without a token: no request at all.
    FixedHttp untouched(http(200, R"({"online":[]})"));
    PresenceService presence(untouched.url());
    RecentDevice noToken = withToken;
    noToken.presenceToken.reset();
    EXPECT_TRUE(wait(presence.online({noToken, noToken})).isEmpty());
    QTest::qWait(50);
    EXPECT_EQ(untouched.requests, 0);
}

}  // namespace
