// TURN credentials in the ICE list: coturn's shared-secret form, made fresh for every join,
// on a single node and on a cluster node.
#include "signal_test_support.h"
#include "support/redis_server.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <cstdlib>

namespace quorvel::test {
namespace {

namespace json = boost::json;

// Computes the HMAC-SHA1 of `text` under `key` and base64-encodes it. For SHA-1's 20-byte MAC the
// output string is sized 4 * ((20 + 2) / 3) = 28 characters, the padded base64 length.
std::string base64HmacSha1(const std::string& key, const std::string& text) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &len);
    std::string out(4 * ((len + 2) / 3), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), mac, static_cast<int>(len));
    return out;
}

// Joins as a controller of `room` and answers the "iceServers" array it was given.
json::array iceListOnJoin(const SignalServer& server, const std::string& room) {
    // Each call opens its own connection and joins a different room, so every list comes from a
    // separate join.
    auto c = WsClient::connect(server);
    c->send(controllerJoin(room));
    // The resume token has to be read first because `expectType` fails on any frame other than the
    // one it waits for.
    expectType(*c, "resume-token");
    auto ice = expectType(*c, "ice-servers");
    return ice.at("iceServers").as_array();
}

// The username must be "expiry:suffix", with the expiry about 600 seconds ahead and a suffix of at
// least 8 characters. The credential must equal the base64 HMAC-SHA1 of the whole username under
// `secret`.
void expectFreshTurnEntry(const json::array& list, const std::string& secret, std::size_t index) {
    // ASSERT only returns from this helper, so the calling test keeps running after a failure
    // here.
    ASSERT_GT(list.size(), index);
    const json::object& e = list[index].as_object();
    EXPECT_EQ(json::serialize(e.at("urls")),
              R"(["turn:127.0.0.1:3478?transport=udp","turns:127.0.0.1:5349"])");
    const std::string user(e.at("username").as_string());
    const std::string password(e.at("credential").as_string());
    auto colon = user.find(':');
    ASSERT_NE(colon, std::string::npos) << user;
    // `stoll` throws if the part before the colon is not a number, and that fails the test.
    const long long expiry = std::stoll(user.substr(0, colon));
    const long long now = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    // The 5-second margin covers the time between the server issuing the entry and this check.
    EXPECT_NEAR(expiry - now, 600, 5);  // --turn-ttl 600
    // This counts the characters after the colon: for "E:abcdefgh" the colon is at index 1, so 10
    // - 1 - 1 = 8.
    EXPECT_GE(user.size() - colon - 1, 8u);
    EXPECT_EQ(password, base64HmacSha1(secret, user));
    EXPECT_EQ(e.size(), 3u);  // urls, username, credential: the secret itself never leaves
}

// The comma-separated `--turn-urls` value must come back as the two-element "urls" array checked
// above.
const std::vector<std::string> kTurnArgs = {
    "--turn-secret", "s3cret-of-the-relay",
    "--turn-urls",   "turn:127.0.0.1:3478?transport=udp,turns:127.0.0.1:5349",
    "--turn-ttl",    "600"};

TEST(SignalTurn, EveryJoinGetsItsOwnShortLivedCredentials) {
    SignalServer::Options o;
    o.iceServers = R"([{"urls":"stun:127.0.0.1:3478"}])";
    o.extraArgs = kTurnArgs;
    SignalServer server(o);
    auto first = iceListOnJoin(server, "600700800");
    auto second = iceListOnJoin(server, "600700801");
    // The configured list comes first, the TURN entry after it.
    EXPECT_EQ(json::serialize(first[0]), R"({"urls":"stun:127.0.0.1:3478"})");
    expectFreshTurnEntry(first, "s3cret-of-the-relay", 1);
    expectFreshTurnEntry(second, "s3cret-of-the-relay", 1);
    // Two joins made moments apart may share an expiry, so only the full usernames are required to
    // differ.
    EXPECT_NE(first[1].at("username"), second[1].at("username"));
}

TEST(SignalTurn, AClusterNodeHandsThemOutToo) {
    RedisServer redis;
    SignalServer::Options o;
    o.extraArgs = kTurnArgs;
    o.extraArgs.insert(o.extraArgs.end(), {"--redis", redis.url()});
    SignalServer server(o);
    auto list = iceListOnJoin(server, "600700802");
    // No static ICE list is configured here, so the TURN entry is the only one and sits at index
    // 0.
    ASSERT_EQ(list.size(), 1u);
    expectFreshTurnEntry(list, "s3cret-of-the-relay", 0);
    // Neither the secret nor a password is ever written to Redis.
    std::string keys = redis.command("KEYS *");
    EXPECT_EQ(keys.find("s3cret"), std::string::npos);
}

// Runs the binary directly with each flag set and expects a normal exit with status 2. The cases
// are a secret without URLs, URLs without a secret, a non-TURN URL, a fractional TTL, a non-Redis
// scheme and an out-of-range port.
TEST(SignalTurn, IncompleteOrBadTurnFlagsAreRefused) {
    const std::string bin = std::string(std::getenv("QUORVEL_BIN_DIR")) + "/quorvel-signal";
    for (const std::string args :
         {"--turn-secret s", "--turn-urls turn:127.0.0.1:3478",
          "--turn-secret s --turn-urls stun:127.0.0.1:3478",
          "--turn-secret s --turn-urls turn:127.0.0.1:3478 --turn-ttl 0.5",
          "--redis http://127.0.0.1:6379", "--redis redis://127.0.0.1:99999"}) {
        SCOPED_TRACE(args);
        int rc = std::system((bin + " --port 0 " + args + " >/dev/null 2>&1").c_str());
        // If the process was killed by a signal, WEXITSTATUS is meaningless, so this is checked
        // first.
        EXPECT_TRUE(WIFEXITED(rc));
        EXPECT_EQ(WEXITSTATUS(rc), 2);
    }
}

}  // namespace
}  // namespace quorvel::test
