/*
 * Reads one device's activity rows from the app database in a coroutine and exposes them as a list
 * model; titles and subtitles are built inside data(), so a language change only needs a
 * dataChanged over the current rows. The shared alive_ flag, cleared in the destructor, lets a
 * read that resumes after the model is gone return without touching it.
 */
#include "screens/device_activity_model.h"

#include <QCoreApplication>
#include <QEvent>

#include "providers/app_container.h"
#include "screens/display_formats.h"
#include "services/storage/app_database.h"

namespace quorvel {

DeviceActivityModel::DeviceActivityModel(QObject* parent) : QAbstractListModel(parent) {
    // Titles and subtitles are texts of the current language.
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

DeviceActivityModel::~DeviceActivityModel() {
    *alive_ = false;
}

void DeviceActivityModel::setApp(AppContainer* app) {
    if (app_ == app) return;
    app_ = app;
    emit appChanged();
}

void DeviceActivityModel::setDeviceId(const QString& id) {
    if (deviceId_ == id) return;
    deviceId_ = id;
    emit deviceIdChanged();
}

// Without an app nothing is read and loading stays true; each call starts its own read, and reads
// that overlap each replace the rows when they finish.
void DeviceActivityModel::load() {
    if (app_) read();
}

QCoro::Task<> DeviceActivityModel::read() {
    // Copied before the first suspension so the flag outlives this object.
    const std::shared_ptr<bool> alive = alive_;
    AppDatabase* db = app_->database();
    QList<ActivityLogEntry> entries;
    try {
        QList<ActivityLogEntry> rows = co_await db->activityForDevice(deviceId_);
        entries = std::move(rows);
    } catch (const std::exception&) {
        co_return;  // the spinner stays
    }
    // A failed read returned above before this check; a successful one is dropped here when the
    // model was destroyed meanwhile.
    if (!*alive) co_return;
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
    // count is notified through loadingChanged, so this emit also refreshes the row count in QML
    // after each successful read.
    loading_ = false;
    emit loadingChanged();
}

QString DeviceActivityModel::titleOf(const ActivityLogEntry& entry) {
    // Any peerRole other than exactly host reads as controller, as asHost in data() does.
    QString title = entry.peerRole == QLatin1String("host")
                        ? QCoreApplication::translate("DeviceActivityScreen", "As host")
                        : QCoreApplication::translate("DeviceActivityScreen", "As controller");
    if (entry.mode) {
        if (const auto label = DisplayFormats::accessModeLabelOfWire(*entry.mode))
            title += QStringLiteral(" · ") + *label;
    }
    return title;
}

QString DeviceActivityModel::subtitleOf(const ActivityLogEntry& entry) {
    // secsTo gives the elapsed seconds; durationText turns a negative span into 0m 0s.
    const QString duration =
        entry.endedAt ? DisplayFormats::durationText(entry.startedAt.secsTo(*entry.endedAt))
                      : QCoreApplication::translate("DeviceActivityScreen", "in progress");
    return DisplayFormats::formatDate(entry.startedAt) + QStringLiteral(" · ") + duration;
}

int DeviceActivityModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(entries_.size());
}

QVariant DeviceActivityModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= entries_.size()) return {};
    const ActivityLogEntry& e = entries_.at(index.row());
    switch (role) {
        case AsHostRole:
            return e.peerRole == QLatin1String("host");
        case TitleRole:
            return titleOf(e);
        case SubtitleRole:
            return subtitleOf(e);
        default:
            return {};
    }
}

QHash<int, QByteArray> DeviceActivityModel::roleNames() const {
    return {{AsHostRole, "asHost"}, {TitleRole, "title"}, {SubtitleRole, "subtitle"}};
}

bool DeviceActivityModel::eventFilter(QObject* watched, QEvent* event) {
    // The empty check keeps index(-1) out of the range.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::LanguageChange &&
        !entries_.isEmpty())
        emit dataChanged(index(0), index(int(entries_.size()) - 1), {TitleRole, SubtitleRole});
    return QObject::eventFilter(watched, event);
}

}  // namespace quorvel
