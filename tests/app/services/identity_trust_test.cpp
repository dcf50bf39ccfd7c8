#include <gtest/gtest.h>

#include "app/support/wait.h"

#include <QCoro/QCoroTask>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include "services/crypto.h"
#include "services/device_identity.h"
#include "services/storage/app_database.h"
#include "services/trust_store.h"

using namespace quorvel;
using quorvel::test::wait;

namespace {

const QRegularExpression kToken(QStringLiteral("^[A-Za-z0-9_-]{43}$"));

class IdentityTrustTest : public testing::Test {
protected:
    QTemporaryDir dir_;
    AppDatabase db_{dir_.path(), dir_.filePath(QStringLiteral("docs"))};
};

TEST_F(IdentityTrustTest, IdentityIsCreatedOnceAndKept) {
    DeviceIdentity identity(&db_);
    const QString code = wait(identity.hostCode());
    EXPECT_EQ(wait(db_.getSetting("host_code")), code) << "stored at first read";
    EXPECT_EQ(wait(identity.hostCode()), code);
    EXPECT_TRUE(QRegularExpression("^[1-9][0-9]{8}$").match(code).hasMatch()) << code.toStdString();

    const QString id = wait(identity.getOrCreate());
    EXPECT_TRUE(
        QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
            .match(id)
            .hasMatch())
        << id.toStdString();
    const QString key = wait(identity.hostKey());
    const QString token = wait(identity.presenceToken());
    EXPECT_TRUE(kToken.match(key).hasMatch());
    EXPECT_TRUE(kToken.match(token).hasMatch());

    // A second identity object over the same file reads the stored values.
    DeviceIdentity again(&db_);
    EXPECT_EQ(wait(again.getOrCreate()), id);
    EXPECT_EQ(wait(again.hostKey()), key);

    const QString newCode = wait(identity.resetHostCode());
    EXPECT_EQ(wait(identity.getOrCreate()), id);
    EXPECT_NE(wait(identity.hostKey()), key);
    EXPECT_NE(wait(identity.presenceToken()), token);
    EXPECT_EQ(wait(db_.getSetting("host_code")), newCode);
    EXPECT_EQ(wait(db_.getSetting("host_key")), wait(identity.hostKey()));
}

TEST(IdentityCodes, NineDigitsWithoutLeadingZeroAndSpread) {
    QSet<QChar> firstDigits;
    for (int i = 0; i < 2000; ++i) {
        const QString code = DeviceIdentity::generateSessionCode();
        ASSERT_EQ(code.size(), 9);
        ASSERT_NE(code[0], QLatin1Char('0'));
        firstDigits.insert(code[0]);
    }
    EXPECT_EQ(firstDigits.size(), 9);
    EXPECT_NE(crypto::randomToken(), crypto::randomToken());
}

TEST_F(IdentityTrustTest, TrustSecretsAndGrants) {
    TrustStore store(&db_);
    EXPECT_EQ(wait(store.secretFor("c")), std::nullopt);

    const QString secret = wait(store.trust("c", "Controller (c)"));
    EXPECT_TRUE(kToken.match(secret).hasMatch());
    EXPECT_EQ(wait(store.secretFor("c")), secret);
    EXPECT_TRUE(wait(db_.isTrusted("c")));
    const QString replaced = wait(store.trust("c", "Controller (c)"));
    EXPECT_NE(replaced, secret);
    EXPECT_EQ(wait(store.secretFor("c")), replaced);

    // A trust row from an older version, without a secret.
    wait(db_.trustDevice("old", "Controller (old)"));
    EXPECT_EQ(wait(store.secretFor("old")), std::nullopt);
    // A secret without a trust row does not count.
    wait(db_.setSetting("trust_secret:ghost", "s"));
    EXPECT_EQ(wait(store.secretFor("ghost")), std::nullopt);

    EXPECT_EQ(wait(store.grantFrom("h")), std::nullopt);
    wait(store.rememberGrant("h", replaced));
    EXPECT_EQ(wait(store.grantFrom("h")), replaced);
}

TEST(TrustProof, AnswerIsSharedAndSensitive) {
    const QString secret = QStringLiteral("s3cret");
    const QString challenge = crypto::randomToken();
    const QString room = QStringLiteral("123456789");
    const QString proof = TrustStore::answer(secret, room, challenge);
    EXPECT_TRUE(kToken.match(proof).hasMatch());
    EXPECT_EQ(TrustStore::answer(secret, room, challenge), proof);
    QString changed = challenge;
    changed[5] = changed[5] == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
    EXPECT_NE(TrustStore::answer(secret, room, changed), proof);
    EXPECT_NE(TrustStore::answer(QStringLiteral("other"), room, challenge), proof);
    // The same challenge asked in another room has another proof.
    EXPECT_NE(TrustStore::answer(secret, QStringLiteral("123456788"), challenge), proof);

    // HMAC-SHA256(key, label + room + ":" + challenge), checked against an independent
    // computation; the proof of the earlier form (label + challenge, no room) differs.
    auto hmac = [](const char* message) {
        return QString::fromLatin1(
            QMessageAuthenticationCode::hash(QByteArray(message), QByteArray("k"),
                                             QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    EXPECT_EQ(TrustStore::answer("k", "123456789", "abc"), hmac("quorvel-trust-v2:123456789:abc"));
    EXPECT_NE(TrustStore::answer("k", "123456789", "abc"), hmac("quorvel-trust-v1:abc"));
}

TEST(TrustProof, ConstantTimeEquals) {
    EXPECT_TRUE(crypto::constantTimeEquals("abc", "abc"));
    EXPECT_FALSE(crypto::constantTimeEquals("abc", "abd"));
    EXPECT_FALSE(crypto::constantTimeEquals("abc", "ab"));
    EXPECT_FALSE(crypto::constantTimeEquals("", "a"));
    EXPECT_TRUE(crypto::constantTimeEquals("", ""));
}

}  // namespace

namespace {

// At shutdown the container releases the identity and the database while statements may still
// be on their way; the waiting operations then fail cleanly instead of touching freed objects.
TEST(IdentityTrustShutdown, ReleasingWithStatementsInFlightFailsCleanly) {
    QTemporaryDir dir;
    auto db = std::make_unique<AppDatabase>(dir.path(), dir.filePath(QStringLiteral("docs")));
    auto identity = std::make_unique<DeviceIdentity>(db.get());
    auto code = identity->hostCode();
    TrustStore store(db.get());
    auto secret = store.trust(QStringLiteral("c"), QStringLiteral("Controller (c)"));
    identity.reset();
    db.reset();
    EXPECT_THROW(wait(std::move(code)), DatabaseError);
    EXPECT_THROW(wait(std::move(secret)), DatabaseError);
}

}  // namespace
