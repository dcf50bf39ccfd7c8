/*
 * Keeps the app's settings, trusted devices, known hosts, recent devices and activity log in one
 * SQLite file, with every statement run on a dedicated thread. AppDatabase owns that QThread and a
 * DatabaseWorker moved onto it; each public coroutine packs its SQL into a function, run() queues
 * it to the worker, and the caller awaits a QFuture the worker fulfils, so statements execute one
 * at a time in the order they were submitted. The worker opens the connection lazily on the first
 * statement: folder, permissions, legacy move, then schema migration. Writes to recent devices
 * emit recentDevicesWritten, which RecentDevicesWatcher turns into a freshly read list.
 */
#include "services/storage/app_database.h"

#include <sqlite3.h>

#include <QCoroFuture>
#include <QDir>
#include <QFileInfo>
#include <QPromise>
#include <QStandardPaths>
#include <filesystem>
#include <type_traits>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace quorvel {

namespace {

struct SqliteCloser {
    // sqlite3_close_v2 accepts a handle with statements still unfinalized and completes the close
    // once the last one is finalized.
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqlitePtr = std::unique_ptr<sqlite3, SqliteCloser>;

// Produces messages such as "prepare: no such table: settings"; being noreturn lets step() end
// without a return after it.
[[noreturn]] void fail(sqlite3* db, const char* what) {
    throw DatabaseError(
        QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromUtf8(sqlite3_errmsg(db))));
}

// One prepared statement; every value goes in through a bound parameter.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) : db_(db) {
        // A length of -1 reads the SQL up to its terminator; any text after the first statement is
        // not compiled.
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) fail(db, "prepare");
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, const QString& v) {
        const QByteArray u = v.toUtf8();
        // SQLITE_TRANSIENT makes SQLite copy the bytes, which is required because u is destroyed
        // when this returns. Indices start at 1, matching the ?1, ?2 placeholders.
        check(sqlite3_bind_text(stmt_, i, u.constData(), int(u.size()), SQLITE_TRANSIENT));
        return *this;
    }
    Statement& bind(int i, const std::optional<QString>& v) {
        // nullopt binds SQL NULL, so nullable columns such as platform or mode hold NULL rather
        // than empty text.
        if (v) return bind(i, *v);
        check(sqlite3_bind_null(stmt_, i));
        return *this;
    }
    Statement& bind(int i, qint64 v) {
        check(sqlite3_bind_int64(stmt_, i, v));
        return *this;
    }
    // True while a row is available.
    bool step() {
        // Any other code, such as SQLITE_BUSY after the busy timeout or a constraint violation, is
        // thrown as "step: ...".
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        fail(db_, "step");
    }
    // For statements whose rows, if any, are not read: steps until SQLITE_DONE.
    void run() {
        while (step()) {
        }
    }
    QString text(int col) const {
        // The length comes from sqlite3_column_bytes, so the text is not cut at a NUL; a NULL
        // column yields an empty QString.
        return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col)),
                                 sqlite3_column_bytes(stmt_, col));
    }
    std::optional<QString> optText(int col) const {
        // Tells a NULL column apart from empty text, which text() cannot.
        if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
        return text(col);
    }
    qint64 int64(int col) const { return sqlite3_column_int64(stmt_, col); }
    // Stored times are whole seconds since the epoch, as written by now().
    QDateTime time(int col) const { return QDateTime::fromSecsSinceEpoch(int64(col)); }
    std::optional<QDateTime> optTime(int col) const {
        if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::nullopt;
        return time(col);
    }

private:
    void check(int rc) {
        // Bind failures, for example an index with no matching placeholder, are reported as "bind:
        // ...".
        if (rc != SQLITE_OK) fail(db_, "bind");
    }
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
};

void exec(sqlite3* db, const char* sql) {
    // Only for fixed SQL without parameters; the text may hold several statements.
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db, "exec");
}

// Runs body inside one transaction; a failure rolls everything back.
template <typename F>
void transaction(sqlite3* db, F&& body) {
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here, up
    // to the busy timeout, rather than partway through body.
    exec(db, "BEGIN IMMEDIATE");
    try {
        body();
        exec(db, "COMMIT");
    } catch (...) {
        // The rollback's own result is ignored so the exception that reached here is the one
        // rethrown.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Whole seconds: the file format keeps no fractions.
qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

// Activity entries are inserted with peer_device_id, mode and ended_at NULL and filled in by later
// updates.
constexpr const char* kCreateSettings =
    "CREATE TABLE IF NOT EXISTS settings (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL)";
constexpr const char* kCreateTrusted =
    "CREATE TABLE IF NOT EXISTS trusted_devices (device_id TEXT NOT NULL PRIMARY KEY, "
    "label TEXT NOT NULL, added_at INTEGER NOT NULL)";
constexpr const char* kCreateActivity =
    "CREATE TABLE IF NOT EXISTS activity_log_entries (id INTEGER NOT NULL PRIMARY KEY "
    "AUTOINCREMENT, peer_role TEXT NOT NULL, peer_device_id TEXT, mode TEXT, "
    "started_at INTEGER NOT NULL, ended_at INTEGER)";
constexpr const char* kCreateKnownHosts =
    "CREATE TABLE IF NOT EXISTS known_hosts (mac_address TEXT NOT NULL PRIMARY KEY, "
    "name TEXT NOT NULL, last_seen INTEGER NOT NULL)";
constexpr const char* kCreateRecent =
    "CREATE TABLE IF NOT EXISTS recent_devices (device_id TEXT NOT NULL PRIMARY KEY, "
    "code TEXT NOT NULL, name TEXT NOT NULL, platform TEXT, presence_token TEXT, "
    "last_connected INTEGER NOT NULL)";

}  // namespace

// Owns the connection. Lives on the database thread; every member runs there.
class DatabaseWorker : public QObject {
public:
    // Built on the constructing thread and then moved to the database thread before any member
    // runs.
    DatabaseWorker(QString directory, QString legacyDirectory)
        : directory_(std::move(directory)), legacyDirectory_(std::move(legacyDirectory)) {}

    sqlite3* db() {
        // A failed open throws and leaves db_ empty, so the next statement tries to open again.
        if (!db_) open();
        return db_.get();
    }

    void closeConnection() { db_.reset(); }

    QString databaseFile() {
        // The chmod to 0700 keeps the folder private to its owner; its result is not checked.
        if (!QDir().mkpath(directory_))
            throw DatabaseError(QStringLiteral("cannot create the folder ") + directory_);
#ifndef Q_OS_WIN
        ::chmod(QFile::encodeName(directory_).constData(), 0700);
#endif
        const QString path = QDir(directory_).filePath(QLatin1String(AppDatabase::kFileName));
        // The legacy move runs only while no database exists at the new place, so an existing file
        // there is never overwritten.
        if (!QFileInfo::exists(path)) moveLegacyFiles();
        return path;
    }

private:
    // Older versions kept the file in the documents folder. Failures are ignored: at worst
    // the app starts with a new database while the old file stays where it was.
    void moveLegacyFiles() {
        if (legacyDirectory_.isEmpty()) return;
        namespace fs = std::filesystem;
        const fs::path from = fs::path(QFile::encodeName(legacyDirectory_).toStdString());
        const fs::path to = fs::path(QFile::encodeName(directory_).toStdString());
        const std::string name = AppDatabase::kFileName;
        std::error_code ec;
        // Without the main file in the old folder, stray journal files there are left alone.
        if (!fs::exists(from / name, ec)) return;
        // The main file goes first, followed by its WAL, shared-memory and rollback journal files,
        // so writes not yet merged travel with it.
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            const fs::path src = from / (name + suffix);
            const fs::path dst = to / (name + suffix);
            if (!fs::exists(src, ec)) continue;
            fs::rename(src, dst, ec);
            if (!ec) continue;
            // Across file systems rename cannot work, so the file is copied and the source then
            // removed.
            if (ec == std::errc::cross_device_link) {
                std::error_code copyError;
                fs::copy_file(src, dst, fs::copy_options::overwrite_existing, copyError);
                if (copyError) return;
                fs::remove(src, copyError);
                continue;
            }
            // Any other rename error stops the move, leaving the remaining files in the old
            // folder.
            return;
        }
    }

    void open() {
        const QString path = databaseFile();
        const QByteArray native = QFile::encodeName(path);
#ifndef Q_OS_WIN
        // The file holds the host key and trust secrets: readable by its owner only. SQLite
        // gives its journal files the same permissions.
        {
            // O_CREAT's mode applies only to a newly created file and is reduced by the umask;
            // fchmod sets 0600 on an existing file too.
            const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0)
                throw DatabaseError(QStringLiteral("cannot open the database file ") + path);
            ::fchmod(fd, 0600);
            ::close(fd);
        }
#endif
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(native.constData(), &raw,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // SQLite may return a handle even when opening fails; wrapping it first closes it on the
        // throw below. raw stays null only when no handle could be allocated, hence
        // sqlite3_errstr(rc).
        SqlitePtr db(raw);
        if (rc != SQLITE_OK) {
            throw DatabaseError(
                QStringLiteral("cannot open the database file %1: %2")
                    .arg(path, QString::fromUtf8(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc))));
        }
        // While another connection holds a lock, statements retry for up to 5000 ms before failing
        // with SQLITE_BUSY.
        sqlite3_busy_timeout(db.get(), 5000);
        try {
            // db_ is assigned only after migration succeeds, so a failed migration leaves no open
            // connection behind.
            migrate(db.get());
        } catch (const DatabaseError& e) {
            // A damaged or foreign file is reported, never replaced: the user's trust and
            // identity data may still be recoverable from it.
            throw DatabaseError(
                QStringLiteral("the database file %1 cannot be used (%2)").arg(path, e.message()));
        }
        db_ = std::move(db);
    }

    // user_version is 0 for a new file, which gets every table. For older files: version 1 gets
    // known_hosts and recent_devices, version 2 only recent_devices; both end at 3. The
    // transaction rolls back a partial migration, and IF NOT EXISTS makes repeating a step
    // harmless.
    static void migrate(sqlite3* db) {
        transaction(db, [db] {
            Statement version(db, "PRAGMA user_version");
            const qint64 v = version.step() ? version.int64(0) : 0;
            // A file already at or above kSchemaVersion is used as it is, without changes.
            if (v >= AppDatabase::kSchemaVersion) return;
            if (v == 0) {
                for (const char* sql : {kCreateSettings, kCreateTrusted, kCreateActivity,
                                        kCreateKnownHosts, kCreateRecent})
                    exec(db, sql);
            } else {
                if (v < 2) exec(db, kCreateKnownHosts);
                if (v < 3) exec(db, kCreateRecent);
            }
            exec(db, "PRAGMA user_version = 3");
        });
    }

    QString directory_;
    QString legacyDirectory_;
    SqlitePtr db_;
};

AppDatabase::AppDatabase(QString directory, QString legacyDirectory, QObject* parent)
    : QObject(parent) {
    // Empty arguments fall back to the platform's app-data folder and, for the legacy file, the
    // documents folder.
    if (directory.isEmpty())
        directory = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (legacyDirectory.isEmpty())
        legacyDirectory = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    thread_.setObjectName(QStringLiteral("quorvel-db"));
    worker_ = new DatabaseWorker(std::move(directory), std::move(legacyDirectory));
    worker_->moveToThread(&thread_);
    // The worker is deleted in its own thread once the thread's event loop has ended.
    connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
    thread_.start();
}

AppDatabase::~AppDatabase() {
    close();
}

void AppDatabase::close() {
    if (closed_) return;
    // closed_ makes a second call a no-op, including the destructor's call after an explicit
    // close().
    closed_ = true;
    // Queued behind every statement already submitted, so none of them is cut short.
    QMetaObject::invokeMethod(
        worker_, [w = worker_] { w->closeConnection(); }, Qt::BlockingQueuedConnection);
    thread_.quit();
    thread_.wait();
}

template <typename T>
QCoro::Task<T> AppDatabase::run(std::function<T(sqlite3*)> fn) {
    // After close() the worker thread has ended and queued work would never run, so this throws at
    // once.
    if (closed_) throw DatabaseError(QStringLiteral("the database is closed"));
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    // start() comes before the work is queued so the future already reports it as running.
    promise->start();
    QMetaObject::invokeMethod(
        worker_,
        [w = worker_, promise, fn = std::move(fn)] {
            try {
                if constexpr (std::is_void_v<T>) {
                    fn(w->db());
                } else {
                    promise->addResult(fn(w->db()));
                }
            } catch (const DatabaseError& e) {
                promise->setException(e);
            } catch (const std::exception& e) {
                promise->setException(DatabaseError(QString::fromUtf8(e.what())));
            }
            promise->finish();
        },
        Qt::QueuedConnection);
    // Resumes once the worker calls finish(); result() and waitForFinished() rethrow an exception
    // set by the worker.
    co_await future;
    if constexpr (std::is_void_v<T>) {
        future.waitForFinished();  // rethrows the worker's DatabaseError
    } else {
        co_return future.result();
    }
}

// Only prepares the folder, does any legacy move and returns the path; it does not open the
// connection.
QCoro::Task<QString> AppDatabase::databaseFile() {
    if (closed_) throw DatabaseError(QStringLiteral("the database is closed"));
    auto promise = std::make_shared<QPromise<QString>>();
    QFuture<QString> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        worker_,
        [w = worker_, promise] {
            try {
                promise->addResult(w->databaseFile());
            } catch (const DatabaseError& e) {
                promise->setException(e);
            }
            promise->finish();
        },
        Qt::QueuedConnection);
    co_await future;
    co_return future.result();
}

QCoro::Task<std::optional<QString>> AppDatabase::getSetting(QString key) {
    // nullopt means the key is absent; a stored value is never NULL because the column is NOT
    // NULL.
    auto work = [key](sqlite3* db) -> std::optional<QString> {
        Statement s(db, "SELECT value FROM settings WHERE key = ?1");
        s.bind(1, key);
        if (s.step()) return s.text(0);
        return std::nullopt;
    };
    co_return co_await run<std::optional<QString>>(std::move(work));
}

QCoro::Task<> AppDatabase::setSetting(QString key, QString value) {
    // Inserts a new key or overwrites the value of an existing one.
    auto work = [key, value](sqlite3* db) {
        Statement(db,
                  "INSERT INTO settings (key, value) VALUES (?1, ?2) "
                  "ON CONFLICT(key) DO UPDATE SET value = excluded.value")
            .bind(1, key)
            .bind(2, value)
            .run();
    };
    co_await run<void>(std::move(work));
}

QCoro::Task<> AppDatabase::deleteSetting(QString key) {
    auto work = [key](sqlite3* db) {
        Statement(db, "DELETE FROM settings WHERE key = ?1").bind(1, key).run();
    };
    co_await run<void>(std::move(work));
}

QCoro::Task<bool> AppDatabase::isTrusted(QString deviceId) {
    auto work = [deviceId](sqlite3* db) {
        Statement s(db, "SELECT 1 FROM trusted_devices WHERE device_id = ?1");
        s.bind(1, deviceId);
        // True when at least one row matches, which for the primary key means exactly one.
        return s.step();
    };
    co_return co_await run<bool>(std::move(work));
}

QCoro::Task<> AppDatabase::trustDevice(QString deviceId, QString label) {
    // t is captured when the call is made on the calling thread, not when the worker runs the
    // statement.
    auto work = [deviceId, label, t = now()](sqlite3* db) {
        Statement(db,
                  "INSERT INTO trusted_devices (device_id, label, added_at) VALUES (?1, ?2, ?3) "
                  "ON CONFLICT(device_id) DO UPDATE SET label = excluded.label, "
                  "added_at = excluded.added_at")
            .bind(1, deviceId)
            .bind(2, label)
            .bind(3, t)
            .run();
    };
    co_await run<void>(std::move(work));
}

QCoro::Task<QList<TrustedDevice>> AppDatabase::allTrustedDevices() {
    auto work = [](sqlite3* db) {
        QList<TrustedDevice> out;
        // No ORDER BY: rows come in whatever order SQLite returns them.
        Statement s(db, "SELECT device_id, label, added_at FROM trusted_devices");
        while (s.step()) out.append({s.text(0), s.text(1), s.time(2)});
        return out;
    };
    co_return co_await run<QList<TrustedDevice>>(std::move(work));
}

QCoro::Task<> AppDatabase::revokeTrust(QString deviceId) {
    auto work = [deviceId](sqlite3* db) {
        // The device's trust secret, kept as the setting "trust_secret:" followed by the id, goes
        // in the same transaction, so both rows are removed or neither is.
        transaction(db, [&] {
            Statement(db, "DELETE FROM trusted_devices WHERE device_id = ?1")
                .bind(1, deviceId)
                .run();
            Statement(db, "DELETE FROM settings WHERE key = ?1")
                .bind(1, QStringLiteral("trust_secret:") + deviceId)
                .run();
        });
    };
    co_await run<void>(std::move(work));
}

QCoro::Task<> AppDatabase::rememberHost(QString macAddress, QString name) {
    auto work = [macAddress, name, t = now()](sqlite3* db) {
        // Keyed by MAC address: seeing a known host again updates its name and last_seen.
        Statement(db,
                  "INSERT INTO known_hosts (mac_address, name, last_seen) VALUES (?1, ?2, ?3) "
                  "ON CONFLICT(mac_address) DO UPDATE SET name = excluded.name, "
                  "last_seen = excluded.last_seen")
            .bind(1, macAddress)
            .bind(2, name)
            .bind(3, t)
            .run();
    };
    co_await run<void>(std::move(work));
}

QCoro::Task<QList<KnownHost>> AppDatabase::allKnownHosts() {
    auto work = [](sqlite3* db) {
        QList<KnownHost> out;
        Statement s(db,
                    "SELECT mac_address, name, last_seen FROM known_hosts ORDER BY last_seen DESC");
        while (s.step()) out.append({s.text(0), s.text(1), s.time(2)});
        return out;
    };
    co_return co_await run<QList<KnownHost>>(std::move(work));
}

QCoro::Task<> AppDatabase::saveRecentDevice(QString code, QString deviceId, QString name,
                                            std::optional<QString> platform,
                                            std::optional<QString> presenceToken) {
    // Keyed by device_id, so a new code, name or token for the same device replaces the old row.
    auto fn = [code, deviceId, name, platform, presenceToken, t = now()](sqlite3* db) {
        Statement(db,
                  "INSERT INTO recent_devices (device_id, code, name, platform, presence_token, "
                  "last_connected) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                  "ON CONFLICT(device_id) DO UPDATE SET code = excluded.code, "
                  "name = excluded.name, platform = excluded.platform, "
                  "presence_token = excluded.presence_token, "
                  "last_connected = excluded.last_connected")
            .bind(1, deviceId)
            .bind(2, code)
            .bind(3, name)
            .bind(4, platform)
            .bind(5, presenceToken)
            .bind(6, t)
            .run();
    };
    co_await run<void>(std::move(fn));
    // Emitted only after the write succeeded; a thrown DatabaseError skips it.
    emit recentDevicesWritten();
}

QCoro::Task<QList<RecentDevice>> AppDatabase::recentDevices() {
    auto work = [](sqlite3* db) {
        QList<RecentDevice> out;
        Statement s(db,
                    "SELECT device_id, code, name, platform, presence_token, last_connected "
                    "FROM recent_devices ORDER BY last_connected DESC");
        while (s.step())
            out.append({s.text(0), s.text(1), s.text(2), s.optText(3), s.optText(4), s.time(5)});
        return out;
    };
    co_return co_await run<QList<RecentDevice>>(std::move(work));
}

std::unique_ptr<RecentDevicesWatcher> AppDatabase::watchRecentDevices() {
    // The watcher has no parent; the caller owns it.
    return std::make_unique<RecentDevicesWatcher>(this);
}

QCoro::Task<> AppDatabase::deleteRecentDevice(QString deviceId) {
    auto work = [deviceId](sqlite3* db) {
        // The device's activity entries are deleted in the same transaction as its recent-devices
        // row.
        transaction(db, [&] {
            Statement(db, "DELETE FROM recent_devices WHERE device_id = ?1")
                .bind(1, deviceId)
                .run();
            Statement(db, "DELETE FROM activity_log_entries WHERE peer_device_id = ?1")
                .bind(1, deviceId)
                .run();
        });
    };
    co_await run<void>(std::move(work));
    emit recentDevicesWritten();
}

QCoro::Task<qint64> AppDatabase::startActivityLog(QString peerRole) {
    auto work = [peerRole, t = now()](sqlite3* db) {
        Statement(db,
                  "INSERT INTO activity_log_entries (peer_role, peer_device_id, mode, "
                  "started_at, ended_at) VALUES (?1, NULL, NULL, ?2, NULL)")
            .bind(1, peerRole)
            .bind(2, t)
            .run();
        // The last insert rowid belongs to the connection; only this thread uses it and statements
        // run one at a time, so it is the row inserted just above.
        return qint64(sqlite3_last_insert_rowid(db));
    };
    co_return co_await run<qint64>(std::move(work));
}

QCoro::Task<> AppDatabase::updateActivityLogPeerDevice(qint64 id, QString peerDeviceId) {
    auto work = [id, peerDeviceId](sqlite3* db) {
        // An id with no row updates nothing and raises no error.
        Statement(db, "UPDATE activity_log_entries SET peer_device_id = ?1 WHERE id = ?2")
            .bind(1, peerDeviceId)
            .bind(2, id)
            .run();
    };
    co_await run<void>(std::move(work));
}

QCoro::Task<> AppDatabase::finishActivityLog(qint64 id, std::optional<QString> mode) {
    auto work = [id, mode, t = now()](sqlite3* db) {
        // A nullopt mode writes NULL.
        Statement(db, "UPDATE activity_log_entries SET ended_at = ?1, mode = ?2 WHERE id = ?3")
            .bind(1, t)
            .bind(2, mode)
            .bind(3, id)
            .run();
    };
    co_await run<void>(std::move(work));
}

QCoro::Task<QList<ActivityLogEntry>> AppDatabase::activityForDevice(QString deviceId) {
    auto work = [deviceId](sqlite3* db) {
        QList<ActivityLogEntry> out;
        Statement s(db,
                    "SELECT id, peer_role, peer_device_id, mode, started_at, ended_at "
                    "FROM activity_log_entries WHERE peer_device_id = ?1 "
                    "ORDER BY started_at DESC, id DESC LIMIT 200");
        s.bind(1, deviceId);
        while (s.step())
            out.append(
                {s.int64(0), s.text(1), s.optText(2), s.optText(3), s.time(4), s.optTime(5)});
        return out;
    };
    co_return co_await run<QList<ActivityLogEntry>>(std::move(work));
}

QCoro::Task<> AppDatabase::clearLocalHistory() {
    auto work = [](sqlite3* db) {
        // Other settings stay; only the keys beginning with "trust_secret:" or "trusted_by:" are
        // removed, along with every row of the four tables.
        transaction(db, [db] {
            exec(db, "DELETE FROM trusted_devices");
            exec(db, "DELETE FROM known_hosts");
            exec(db, "DELETE FROM activity_log_entries");
            exec(db, "DELETE FROM recent_devices");
            exec(db,
                 "DELETE FROM settings WHERE key LIKE 'trust_secret:%' OR key LIKE "
                 "'trusted_by:%'");
        });
    };
    co_await run<void>(std::move(work));
    emit recentDevicesWritten();
}

RecentDevicesWatcher::RecentDevicesWatcher(AppDatabase* db) : QObject(nullptr), db_(db) {
    connect(db, &AppDatabase::recentDevicesWritten, this, [this] { refresh(); });
    // Delivered from the event loop, so a subscriber connected right after creation sees it.
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
}

QCoro::Task<> RecentDevicesWatcher::refresh() {
    // The watcher may be destroyed while the read is pending; self guards every later member
    // access.
    QPointer<RecentDevicesWatcher> self(this);
    try {
        auto list = co_await db_->recentDevices();
        if (!self) co_return;
        current_ = std::move(list);
        // loaded_ records the first successful read; a failure keeps the previous list and emits
        // only failed.
        loaded_ = true;
        emit changed(current_);
    } catch (const DatabaseError& e) {
        if (self) emit failed(e.message());
    }
}

}  // namespace quorvel
