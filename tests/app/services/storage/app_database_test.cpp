/*
 * Tests AppDatabase against real SQLite files in a temporary directory. Each test builds a
 * database through the fixture and drives its asynchronous operations to completion with wait().
 * It then checks the results through the API, or through RawDb, a second plain sqlite3 connection
 * to the same file that can also seed old schemas and rewrite timestamps. The cases cover opening
 * on first use, migration to schema version 3, refusal of a corrupt file, moving a database out of
 * the documents directory, settings and trust, known hosts, recent devices with live updates, the
 * activity log and clearing history.
 */
#include <gtest/gtest.h>

#include <sqlite3.h>
#include "app/support/wait.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <initializer_list>

#include "services/storage/app_database.h"

using namespace quorvel;
using quorvel::test::wait;

namespace {

// A second, raw connection to the same file: lets tests build old schemas and set times that
// the operations would otherwise stamp with "now".
class RawDb {
public:
    // The five-second busy timeout makes this connection wait for a lock held by AppDatabase's own
    // connection instead of failing at once with SQLITE_BUSY.
    explicit RawDb(const QString& path) {
        EXPECT_EQ(sqlite3_open(QFile::encodeName(path).constData(), &db_), SQLITE_OK);
        sqlite3_busy_timeout(db_, 5000);
    }
    // Tests keep RawDb inside braces or as a temporary, so its handle is closed before AppDatabase
    // opens or reads the same file.
    ~RawDb() { sqlite3_close(db_); }
    void exec(const char* sql) {
        char* err = nullptr;
        // Inside a void helper, ASSERT_EQ returns only from this helper, not from the test. The
        // streamed text is SQLite's own error message.
        ASSERT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
    }
    QStringList column(const char* sql) {
        QStringList out;
        sqlite3_stmt* s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db_, sql, -1, &s, nullptr), SQLITE_OK) << sql;
        while (sqlite3_step(s) == SQLITE_ROW) {
            const auto* t = sqlite3_column_text(s, 0);
            out << (t ? QString::fromUtf8(reinterpret_cast<const char*>(t))
                      : QStringLiteral("NULL"));
        }
        sqlite3_finalize(s);
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

// Each test gets a fresh temporary root. AppDatabase keeps its file under "support", and
// "documents" is the legacy location it must move files out of.
class AppDatabaseTest : public testing::Test {
protected:
    QString dataDir() const { return root_.filePath(QStringLiteral("support")); }
    QString docsDir() const { return root_.filePath(QStringLiteral("documents")); }
    QString dbPath() const { return QDir(dataDir()).filePath(QStringLiteral("quorvel.sqlite")); }
    // Only constructs the object. The first test shows that the file on disk appears with the
    // first statement, not here.
    std::unique_ptr<AppDatabase> open() {
        return std::make_unique<AppDatabase>(dataDir(), docsDir());
    }

    QTemporaryDir root_;
};

TEST_F(AppDatabaseTest, FreshFileHasAllTablesVersionThreeAndOwnerOnlyAccess) {
    auto db = open();
    EXPECT_FALSE(QFileInfo::exists(dbPath())) << "nothing is opened before the first statement";
    EXPECT_EQ(wait(db->getSetting(QStringLiteral("missing"))), std::nullopt);
    RawDb raw(dbPath());
    EXPECT_EQ(raw.column("PRAGMA user_version"), QStringList{"3"});
    EXPECT_EQ(raw.column("SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                         "'sqlite_%' ORDER BY name"),
              (QStringList{"activity_log_entries", "known_hosts", "recent_devices", "settings",
                           "trusted_devices"}));
    // Masks the group and other read/write bits and expects none of them set, so only the owner
    // can read or write the file.
    EXPECT_EQ(QFileInfo(dbPath()).permissions() &
                  (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

// Hand-builds a version 1 schema (no known_hosts) and a version 2 schema (with known_hosts), each
// with rows. It then checks that the rows are still readable and that user_version ends at 3.
TEST_F(AppDatabaseTest, MigratesOlderSchemasKeepingRows) {
    for (int version : {1, 2}) {
        // Clearing the directory each round makes version 2 start from an empty file, not from the
        // database the version 1 round already migrated.
        QDir(dataDir()).removeRecursively();
        QDir().mkpath(dataDir());
        {
            RawDb raw(dbPath());
            raw.exec("CREATE TABLE settings (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL)");
            raw.exec(
                "CREATE TABLE trusted_devices (device_id TEXT NOT NULL PRIMARY KEY, label TEXT NOT "
                "NULL, added_at INTEGER NOT NULL)");
            raw.exec(
                "CREATE TABLE activity_log_entries (id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                "peer_role TEXT NOT NULL, peer_device_id TEXT, mode TEXT, started_at INTEGER NOT "
                "NULL, ended_at INTEGER)");
            raw.exec("INSERT INTO settings VALUES ('device_id', 'old-id')");
            raw.exec("INSERT INTO trusted_devices VALUES ('c1', 'Controller (c1)', 100)");
            if (version == 2) {
                raw.exec(
                    "CREATE TABLE known_hosts (mac_address TEXT NOT NULL PRIMARY KEY, name TEXT "
                    "NOT NULL, last_seen INTEGER NOT NULL)");
                raw.exec("INSERT INTO known_hosts VALUES ('AA:BB:CC:DD:EE:FF', 'pc', 5)");
                raw.exec("PRAGMA user_version = 2");
            } else {
                raw.exec("PRAGMA user_version = 1");
            }
        }
        auto db = open();
        EXPECT_EQ(wait(db->getSetting(QStringLiteral("device_id"))), QStringLiteral("old-id"));
        EXPECT_TRUE(wait(db->isTrusted(QStringLiteral("c1"))));
        // Version 1 has no known_hosts table, so migration must create it empty; version 2 keeps
        // its one host.
        EXPECT_EQ(wait(db->allKnownHosts()).size(), version == 2 ? 1 : 0);
        // recent_devices exists in neither old schema, so this write succeeds only if migration
        // created it.
        wait(db->saveRecentDevice("123456789", "d", "n", std::nullopt, std::nullopt));
        // Releasing AppDatabase first means RawDb reads the version it left behind.
        db.reset();
        RawDb raw(dbPath());
        EXPECT_EQ(raw.column("PRAGMA user_version"), QStringList{"3"}) << version;
    }
}

// 8192 bytes of 'x' carry no SQLite header. Reads and writes must both throw, and the bytes
// compared at the end show the file was neither overwritten nor recreated.
TEST_F(AppDatabaseTest, CorruptFileIsReportedAndLeftUntouched) {
    QDir().mkpath(dataDir());
    const QByteArray garbage(8192, 'x');
    {
        QFile f(dbPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(garbage);
    }
    auto db = open();
    EXPECT_THROW(wait(db->getSetting(QStringLiteral("device_id"))), DatabaseError);
    EXPECT_THROW(wait(db->setSetting(QStringLiteral("a"), QStringLiteral("b"))), DatabaseError);
    db.reset();
    QFile f(dbPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), garbage);
}

// Seeds a version 1 database plus an empty WAL in the documents directory. Opening must move both
// files and keep the setting stored in them.
TEST_F(AppDatabaseTest, MovesLegacyFilesFromDocuments) {
    QDir().mkpath(docsDir());
    {
        RawDb raw(QDir(docsDir()).filePath("quorvel.sqlite"));
        raw.exec("CREATE TABLE settings (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL)");
        raw.exec("INSERT INTO settings VALUES ('host_code', '555555555')");
        raw.exec("PRAGMA user_version = 1");
    }
    QFile wal(QDir(docsDir()).filePath("quorvel.sqlite-wal"));
    ASSERT_TRUE(wal.open(QIODevice::WriteOnly));  // an empty WAL is valid
    wal.close();

    auto db = open();
    // This is the first call, so it triggers the move; it must already report the new path under
    // the data directory.
    EXPECT_EQ(wait(db->databaseFile()), dbPath());
    EXPECT_FALSE(QFileInfo::exists(QDir(docsDir()).filePath("quorvel.sqlite")));
    EXPECT_FALSE(QFileInfo::exists(QDir(docsDir()).filePath("quorvel.sqlite-wal")));
    EXPECT_EQ(wait(db->getSetting(QStringLiteral("host_code"))), QStringLiteral("555555555"));
}

// setSetting replaces an existing key, and deleting a missing key succeeds. trustDevice on an
// existing id keeps one row with the newest label, and revokeTrust also removes that device's
// "trust_secret:" setting.
TEST_F(AppDatabaseTest, SettingsAndTrust) {
    auto db = open();
    wait(db->setSetting("k", "one"));
    wait(db->setSetting("k", "two"));
    EXPECT_EQ(wait(db->getSetting("k")), QStringLiteral("two"));
    wait(db->deleteSetting("k"));
    wait(db->deleteSetting("k"));  // absent: no error
    EXPECT_EQ(wait(db->getSetting("k")), std::nullopt);

    wait(db->trustDevice("c1", "first"));
    wait(db->trustDevice("c1", "second"));
    wait(db->setSetting("trust_secret:c1", "s"));
    const auto trusted = wait(db->allTrustedDevices());
    ASSERT_EQ(trusted.size(), 1);
    EXPECT_EQ(trusted[0].label, "second");
    wait(db->revokeTrust("c1"));
    EXPECT_FALSE(wait(db->isTrusted("c1")));
    EXPECT_EQ(wait(db->getSetting("trust_secret:c1")), std::nullopt);

    // Timestamps are whole seconds: nothing after the second survives.
    wait(db->trustDevice("c2", "x"));
    // Times are stored as integer seconds, so milliseconds read back as 0.
    EXPECT_EQ(wait(db->allTrustedDevices())[0].addedAt.time().msec(), 0);
}

// rememberHost stamps last_seen with now. Pushing 'two' back to 10 makes 'one' newest. Remembering
// the same MAC again renames it and restamps it, and after 'one' is pushed back, the renamed host
// comes first.
TEST_F(AppDatabaseTest, KnownHostsNewestFirst) {
    auto db = open();
    wait(db->rememberHost("AA:00:00:00:00:01", "one"));
    wait(db->rememberHost("AA:00:00:00:00:02", "two"));
    RawDb(dbPath()).exec("UPDATE known_hosts SET last_seen = 10 WHERE name = 'two'");
    auto hosts = wait(db->allKnownHosts());
    ASSERT_EQ(hosts.size(), 2);
    EXPECT_EQ(hosts[0].name, "one");
    wait(db->rememberHost("AA:00:00:00:00:02", "two renamed"));  // upsert refreshes last_seen
    RawDb(dbPath()).exec("UPDATE known_hosts SET last_seen = 10 WHERE name = 'one'");
    hosts = wait(db->allKnownHosts());
    EXPECT_EQ(hosts[0].name, "two renamed");
}

// The watcher emits the full list once on subscription and again after each change to recent
// devices.
TEST_F(AppDatabaseTest, RecentDevicesLiveListAndDeletion) {
    auto db = open();
    auto watcher = db->watchRecentDevices();
    QSignalSpy spy(watcher.get(), &RecentDevicesWatcher::changed);
    // Emissions may land while an earlier wait() spins the event loop: count them.
    int seen = 0;
    // Each call raises the expected total by one and waits only while fewer have arrived, so an
    // emission already delivered during an earlier wait() still counts.
    auto next = [&] {
        ++seen;
        while (spy.count() < seen)
            if (!spy.wait(5000)) return false;
        return true;
    };
    ASSERT_TRUE(next());  // the current (empty) list on subscription
    EXPECT_TRUE(spy.last().at(0).value<QList<RecentDevice>>().isEmpty());

    wait(db->saveRecentDevice("111111111", "d1", "One", QStringLiteral("linux"),
                              QStringLiteral("tok")));
    ASSERT_TRUE(next());
    auto list = spy.last().at(0).value<QList<RecentDevice>>();
    ASSERT_EQ(list.size(), 1);
    EXPECT_EQ(list[0].platform, QStringLiteral("linux"));

    // An absent platform or token overwrites the earlier value.
    wait(db->saveRecentDevice("111111112", "d1", "One", std::nullopt, std::nullopt));
    ASSERT_TRUE(next());
    list = spy.last().at(0).value<QList<RecentDevice>>();
    // Saving under the same device id d1 updates that row's code from 111111111 to 111111112.
    EXPECT_EQ(list[0].code, "111111112");
    EXPECT_EQ(list[0].platform, std::nullopt);
    EXPECT_EQ(list[0].presenceToken, std::nullopt);

    wait(db->saveRecentDevice("222222222", "d2", "Two", std::nullopt, std::nullopt));
    ASSERT_TRUE(next());
    // Setting d2's last_connected to 1 puts it behind d1, although d2 was saved later, because the
    // list is ordered newest connection first.
    RawDb(dbPath()).exec("UPDATE recent_devices SET last_connected = 1 WHERE device_id = 'd2'");
    list = wait(db->recentDevices());
    EXPECT_EQ(list[0].deviceId, "d1");

    // Deleting a device removes its activity but neither trust nor known host.
    const qint64 a = wait(db->startActivityLog("controller"));
    wait(db->updateActivityLogPeerDevice(a, "d1"));
    wait(db->trustDevice("d1", "Controller (d1)"));
    wait(db->rememberHost("AA:BB:CC:DD:EE:FF", "d1 host"));
    wait(db->deleteRecentDevice("d1"));
    ASSERT_TRUE(next());
    // Only d2 is left after deletion.
    EXPECT_EQ(spy.last().at(0).value<QList<RecentDevice>>().size(), 1);
    EXPECT_TRUE(wait(db->activityForDevice("d1")).isEmpty());
    EXPECT_TRUE(wait(db->isTrusted("d1")));
    EXPECT_EQ(wait(db->allKnownHosts()).size(), 1);
}

// finishActivityLog sets mode and endedAt. A second call with no mode overwrites the stored mode
// with NULL.
TEST_F(AppDatabaseTest, ActivityLog) {
    auto db = open();
    const qint64 id = wait(db->startActivityLog("host"));
    wait(db->updateActivityLogPeerDevice(id, "peer"));
    wait(db->finishActivityLog(id, QStringLiteral("guide")));
    auto entries = wait(db->activityForDevice("peer"));
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].peerRole, "host");
    EXPECT_EQ(entries[0].mode, QStringLiteral("guide"));
    EXPECT_TRUE(entries[0].endedAt);
    wait(db->finishActivityLog(id, std::nullopt));
    EXPECT_EQ(wait(db->activityForDevice("peer"))[0].mode, std::nullopt);

    // 250 entries: the 200 newest come back, newest first.
    RawDb raw(dbPath());
    // The recursive CTE inserts i = 1..250 with started_at 1001..1250. The 200 newest are
    // 1051..1250, so the first entry is 1250 and the last is 1051.
    raw.exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 250) "
        "INSERT INTO activity_log_entries (peer_role, peer_device_id, started_at) "
        "SELECT 'host', 'many', 1000 + i FROM n");
    entries = wait(db->activityForDevice("many"));
    ASSERT_EQ(entries.size(), 200);
    EXPECT_EQ(entries.first().startedAt.toSecsSinceEpoch(), 1250);
    EXPECT_EQ(entries.last().startedAt.toSecsSinceEpoch(), 1051);
}

// Clearing history must keep identity and preference keys. It drops the "trust_secret:" and
// "trusted_by:" keys and empties all four history tables.
TEST_F(AppDatabaseTest, ClearLocalHistoryKeepsIdentityAndPreferences) {
    auto db = open();
    for (const char* key : {"device_id", "host_code", "host_key", "presence_token", "theme_mode",
                            "locale", "trust_secret:c", "trusted_by:h"})
        wait(db->setSetting(QLatin1String(key), QStringLiteral("v")));
    wait(db->trustDevice("c", "l"));
    wait(db->rememberHost("AA:BB:CC:DD:EE:FF", "h"));
    wait(db->saveRecentDevice("123456789", "d", "n", std::nullopt, std::nullopt));
    wait(db->startActivityLog("host"));
    wait(db->clearLocalHistory());

    RawDb raw(dbPath());
    // Expected keys are listed in ORDER BY key order.
    EXPECT_EQ(raw.column("SELECT key FROM settings ORDER BY key"),
              (QStringList{"device_id", "host_code", "host_key", "locale", "presence_token",
                           "theme_mode"}));
    for (const char* table :
         {"trusted_devices", "known_hosts", "recent_devices", "activity_log_entries"})
        EXPECT_EQ(raw.column((QByteArray("SELECT count(*) FROM ") + table).constData()),
                  QStringList{"0"})
            << table;
}

// After close(), any later operation throws DatabaseError rather than reopening the file.
TEST_F(AppDatabaseTest, ClosedDatabaseRefusesWork) {
    auto db = open();
    wait(db->setSetting("k", "v"));
    db->close();
    EXPECT_THROW(wait(db->getSetting("k")), DatabaseError);
}

}  // namespace
