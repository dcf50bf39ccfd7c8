// "Delete all local data": what the device keeps about other devices goes, what makes it
// itself stays. Removed: trusted devices and their secrets, grants from hosts, saved hosts,
// recent devices, the activity log, and unfinished incoming files. Kept: the device's identity
// and the user's preferences.
//
// Threads: UI thread (the database work runs on its worker).
#pragma once

#include <QCoro/QCoroTask>
#include <QString>

namespace quorvel {

class AppDatabase;

namespace LocalData {

// Unfinished downloads live in the subfolder "incoming" of the database's folder, one file per
// transfer named after its id with the suffix ".partial".
inline constexpr auto kPartialFolder = "incoming";
inline constexpr auto kPartialSuffix = ".partial";
QString partialFolderFor(const QString& databaseFile);

// Clears the history in one database transaction, then deletes the partial files. Database
// failures propagate (nothing on disk is touched then); the number of partial files that could
// not be removed is returned.
QCoro::Task<int> eraseAll(AppDatabase* db);

}  // namespace LocalData

}  // namespace quorvel
