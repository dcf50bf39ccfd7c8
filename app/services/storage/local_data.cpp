#include "services/storage/local_data.h"

#include <QDir>
#include <QFileInfo>

#include "services/storage/app_database.h"

namespace quorvel::LocalData {

QString partialFolderFor(const QString& databaseFile) {
    return QFileInfo(databaseFile).dir().filePath(QLatin1String(kPartialFolder));
}

QCoro::Task<int> eraseAll(AppDatabase* db) {
    co_await db->clearLocalHistory();
    const QString file = co_await db->databaseFile();
    QDir folder(partialFolderFor(file));
    int left = 0;
    if (folder.exists()) {
        // Only our own partial files: whatever else someone put there is not ours to delete.
        const QStringList names = folder.entryList(
            {QStringLiteral("*") + QLatin1String(kPartialSuffix)}, QDir::Files | QDir::Hidden);
        for (const QString& name : names) {
            if (!folder.remove(name)) ++left;
        }
    }
    co_return left;
}

}  // namespace quorvel::LocalData
