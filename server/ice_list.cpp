/*
 * Builds the ICE server JSON for one join. Without TURN URLs the configured text is returned as it
 * stands. With them, the configured array gets one more entry carrying short-lived shared-secret
 * credentials from turnCredentials.
 */
#include "ice_list.h"

#include "crypto.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <boost/json.hpp>

#include <chrono>

namespace quorvel::signal {
namespace json = boost::json;

TurnCredentials turnCredentials(std::string_view secret, std::int64_t expiryUnixSeconds,
                                std::string_view random) {
    TurnCredentials c;
    c.username = std::to_string(expiryUnixSeconds) + ":" + std::string(random);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLen = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(c.username.data()), c.username.size(), mac,
         &macLen);
    // Room for the base64 of macLen bytes plus the NUL that EVP_EncodeBlock appends: a 20-byte
    // SHA-1 MAC needs 28 + 1. n is then 28, so the resize drops the NUL.
    std::string b64(4 * ((macLen + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), mac,
                            static_cast<int>(macLen));
    b64.resize(static_cast<std::size_t>(n));
    c.password = std::move(b64);
    return c;
}

std::optional<std::string> iceServersFor(const Config& config) {
    if (config.turnUrls.empty()) return config.iceServersJson;
    json::array list;
    // Only JSON array text is kept in iceServersJson, so it is read back here as an array.
    if (config.iceServersJson) list = json::parse(*config.iceServersJson).as_array();
    using namespace std::chrono;
    // Expiry is now plus the TTL in whole seconds, so the default 3 600 000 ms gives now + 3600.
    const auto expiry =
        duration_cast<seconds>(system_clock::now().time_since_epoch() + config.turnTtl).count();
    // The random part only keeps two users' names apart; 16 of the token's characters do.
    TurnCredentials c = turnCredentials(config.turnSecret, expiry, randomToken().substr(0, 16));
    json::array urls;
    std::string_view all = config.turnUrls;
    // Splits on commas: "turn:a,turns:b" gives two URLs, and a trailing comma adds no empty entry.
    while (!all.empty()) {
        std::size_t comma = all.find(',');
        urls.emplace_back(all.substr(0, comma));
        all = comma == std::string_view::npos ? std::string_view() : all.substr(comma + 1);
    }
    list.emplace_back(json::object{
        {"urls", std::move(urls)}, {"username", c.username}, {"credential", c.password}});
    return json::serialize(list);
}

}  // namespace quorvel::signal
