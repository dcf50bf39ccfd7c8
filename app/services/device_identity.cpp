#include "services/device_identity.h"

#include <QHostInfo>
#include <QPointer>
#include <QUuid>

#include "services/crypto.h"
#include "services/storage/app_database.h"

namespace quorvel {

namespace {
QString newDeviceId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}
}  // namespace

DeviceIdentity::DeviceIdentity(AppDatabase* db, QObject* parent) : QObject(parent), db_(db) {}

QString DeviceIdentity::generateSessionCode() {
    return QString::number(crypto::secureRandomInRange(100000000u, 999999999u));
}

QString DeviceIdentity::localDeviceName() {
    return QHostInfo::localHostName();
}

QCoro::Task<QString> DeviceIdentity::valueFor(const char* key, std::optional<QString>& cache,
                                              QString (*make)()) {
    // Copies: co_return of an lvalue that outlives the coroutine would move from it.
    if (cache) co_return QString(*cache);
    // This object or the database may be released while a statement is on its way (at
    // shutdown): nothing of either is touched after a wait unless both still exist.
    QPointer<DeviceIdentity> self(this);
    QPointer<AppDatabase> db(db_);
    std::optional<QString> stored = co_await db->getSetting(QLatin1String(key));
    if (!self || !db) throw DatabaseError(QStringLiteral("the database is closed"));
    if (!stored) {
        stored = make();
        co_await db->setSetting(QLatin1String(key), *stored);
        if (!self) throw DatabaseError(QStringLiteral("the database is closed"));
    }
    // Two reads racing on a fresh install: the first one to finish wins for both.
    if (!cache) cache = stored;
    co_return QString(*cache);
}

QCoro::Task<QString> DeviceIdentity::getOrCreate() {
    co_return co_await valueFor("device_id", deviceId_, &newDeviceId);
}

QCoro::Task<QString> DeviceIdentity::hostCode() {
    co_return co_await valueFor("host_code", hostCode_, &DeviceIdentity::generateSessionCode);
}

QCoro::Task<QString> DeviceIdentity::hostKey() {
    co_return co_await valueFor("host_key", hostKey_, &crypto::randomToken);
}

QCoro::Task<QString> DeviceIdentity::presenceToken() {
    co_return co_await valueFor("presence_token", presenceToken_, &crypto::randomToken);
}

QCoro::Task<QString> DeviceIdentity::resetHostCode() {
    const QString code = generateSessionCode();
    const QString key = crypto::randomToken();
    const QString token = crypto::randomToken();
    QPointer<DeviceIdentity> self(this);
    QPointer<AppDatabase> db(db_);
    for (const auto& [name, value] : {std::pair{"host_code", code}, std::pair{"host_key", key},
                                      std::pair{"presence_token", token}}) {
        if (!self || !db) throw DatabaseError(QStringLiteral("the database is closed"));
        co_await db->setSetting(QLatin1String(name), value);
    }
    if (!self) throw DatabaseError(QStringLiteral("the database is closed"));
    hostCode_ = code;
    hostKey_ = key;
    presenceToken_ = token;
    emit hostCodeChanged(code);
    co_return code;
}

}  // namespace quorvel
