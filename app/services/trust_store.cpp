/*
 * Keeps the secrets behind trusted connections as rows in the settings table and computes the
 * proofs made from them. On the host, trust stores a fresh secret and then the trusted-device row,
 * and secretFor hands the secret back only while that row exists. On the controller, rememberGrant
 * and grantFrom keep the secret each host gave. Every statement reaches the database through live,
 * which throws DatabaseError once the database object has been destroyed.
 */
#include "services/trust_store.h"

#include "services/crypto.h"
#include "services/storage/app_database.h"

namespace quorvel {

namespace {
// The two prefixes keep both roles' secrets apart in the one settings table: controller "abc"
// gives "trust_secret:abc", host "abc" gives "trusted_by:abc".
QString secretKey(const QString& controllerId) {
    return QStringLiteral("trust_secret:") + controllerId;
}
QString grantKey(const QString& hostId) {
    return QStringLiteral("trusted_by:") + hostId;
}
// Each operation copies the database handle first: the store itself may be gone when a
// statement completes.
AppDatabase& live(const QPointer<AppDatabase>& db) {
    if (!db) throw DatabaseError(QStringLiteral("the database is closed"));
    return *db;
}
}  // namespace

TrustStore::TrustStore(AppDatabase* db) : db_(db) {}

QString TrustStore::randomToken() {
    return crypto::randomToken();
}

QCoro::Task<QString> TrustStore::trust(QString controllerDeviceId, QString label) {
    // The secret is stored before the trust row, so a failed first write leaves the device
    // untrusted; if only the second write fails, the stored secret stays unreachable, because
    // secretFor checks trust first.
    const QString secret = randomToken();
    QPointer<AppDatabase> db = db_;
    co_await live(db).setSetting(secretKey(controllerDeviceId), secret);
    co_await live(db).trustDevice(controllerDeviceId, label);
    co_return secret;
}

QCoro::Task<std::optional<QString>> TrustStore::secretFor(QString controllerDeviceId) {
    QPointer<AppDatabase> db = db_;
    // A revoked device's leftover secret is never returned, because trust is checked before the
    // settings row is read.
    const bool trusted = co_await live(db).isTrusted(controllerDeviceId);
    if (!trusted) co_return std::nullopt;
    co_return co_await live(db).getSetting(secretKey(controllerDeviceId));
}

QCoro::Task<> TrustStore::rememberGrant(QString hostDeviceId, QString secret) {
    co_await live(db_).setSetting(grantKey(hostDeviceId), secret);
}

QCoro::Task<std::optional<QString>> TrustStore::grantFrom(QString hostDeviceId) {
    co_return co_await live(db_).getSetting(grantKey(hostDeviceId));
}

QString TrustStore::answer(const QString& secret, const QString& room, const QString& challenge) {
    // Room "R1" and challenge "c" give the bytes "quorvel-trust-v2:R1:c", all UTF-8.
    const QByteArray message =
        QByteArray(kProofLabel) + room.toUtf8() + QByteArray(":") + challenge.toUtf8();
    return crypto::base64Url(crypto::hmacSha256(secret.toUtf8(), message));
}

}  // namespace quorvel
