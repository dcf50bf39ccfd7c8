// The device's local SQLite database: settings, trusted devices, known hosts, recent devices
// and the activity log. No other part of the app writes SQL.
#pragma once

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

#include "services/storage/database_types.h"

struct sqlite3;

namespace quorvel {

class DatabaseWorker;
class RecentDevicesWatcher;

// One instance per app (the container's database slot). Lives on the UI thread; every
// statement runs on the database's own worker thread ("quorvel-db"), serialised, so callers
// only await results. The connection opens at the first statement and closes in close() or
// the destructor. Failures reach the caller as DatabaseError; nothing is ever reset silently.
class AppDatabase : public QObject {
    Q_OBJECT

public:
    static constexpr int kSchemaVersion = 3;
    static constexpr auto kFileName = "quorvel.sqlite";

    // directory: where quorvel.sqlite lives (default: the per-user application data folder).
    // legacyDirectory: where older versions kept it (default: the user's documents folder).
    explicit AppDatabase(QString directory = {}, QString legacyDirectory = {},
                         QObject* parent = nullptr);
    ~AppDatabase() override;

    // Settings
    QCoro::Task<std::optional<QString>> getSetting(QString key);
    QCoro::Task<> setSetting(QString key, QString value);
    QCoro::Task<> deleteSetting(QString key);

    // Trust (host side)
    QCoro::Task<bool> isTrusted(QString deviceId);
    QCoro::Task<> trustDevice(QString deviceId, QString label);
    QCoro::Task<QList<TrustedDevice>> allTrustedDevices();
    QCoro::Task<> revokeTrust(QString deviceId);

    // Known hosts (controller side, for Wake-on-LAN)
    QCoro::Task<> rememberHost(QString macAddress, QString name);
    QCoro::Task<QList<KnownHost>> allKnownHosts();

    // Recent devices (both roles)
    QCoro::Task<> saveRecentDevice(QString code, QString deviceId, QString name,
                                   std::optional<QString> platform,
                                   std::optional<QString> presenceToken);
    QCoro::Task<QList<RecentDevice>> recentDevices();
    // A live list: the watcher delivers the current list soon after creation and a fresh
    // list after every write to recent devices made through this object.
    std::unique_ptr<RecentDevicesWatcher> watchRecentDevices();
    QCoro::Task<> deleteRecentDevice(QString deviceId);

    // Activity log
    QCoro::Task<qint64> startActivityLog(QString peerRole);
    QCoro::Task<> updateActivityLogPeerDevice(qint64 id, QString peerDeviceId);
    QCoro::Task<> finishActivityLog(qint64 id, std::optional<QString> mode);
    QCoro::Task<QList<ActivityLogEntry>> activityForDevice(QString deviceId);

    // Maintenance
    QCoro::Task<> clearLocalHistory();
    // The database file path; creates the folder and moves a legacy file when there is none.
    QCoro::Task<QString> databaseFile();

    // Closes the connection and stops the worker; later calls fail. Blocks until the worker
    // has finished the statements already queued.
    void close();

signals:
    // Emitted on the UI thread after a write to recent_devices has been committed.
    void recentDevicesWritten();

private:
    // Runs fn on the worker with an open connection; exceptions travel back to the caller.
    // Two g++ 12 coroutine faults shape the code around it (see README, "Coroutines"):
    // a capturing lambda written inside a co_await expression is destroyed twice, and
    // `co_return` of a non-const lvalue moves from it.
    template <typename T>
    QCoro::Task<T> run(std::function<T(sqlite3*)> fn);

    QThread thread_;
    DatabaseWorker* worker_;  // lives on thread_, deleted when it finishes
    bool closed_ = false;
};

// See AppDatabase::watchRecentDevices. Lives on the UI thread.
class RecentDevicesWatcher : public QObject {
    Q_OBJECT
public:
    explicit RecentDevicesWatcher(AppDatabase* db);
    const QList<RecentDevice>& current() const { return current_; }
    bool loaded() const { return loaded_; }

signals:
    void changed(const QList<quorvel::RecentDevice>& devices);
    void failed(const QString& message);

private:
    QCoro::Task<> refresh();

    AppDatabase* db_;
    QList<RecentDevice> current_;
    bool loaded_ = false;
};

}  // namespace quorvel
