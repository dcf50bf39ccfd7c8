/*
 * Backs the session side panel with two PanelRows lists, one for chat messages and one for file
 * transfers, fed by the chat and file services of the ChatFilesFeature set through setFeature.
 * Each incoming message appends a row. Each transfer progress event either appends a row or
 * replaces the row whose id was seen before; that row is found through transferIds_, which keeps
 * the same order as the transfer rows. The clipboard flag mirrors the feature's own and is pushed
 * back to it when the panel changes it. Sending text or a file goes straight to the feature's
 * services, and their exceptions are swallowed, so the panel only learns whether a message went
 * out.
 */
#include "screens/session_side_panel_model.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStandardPaths>

#include "screens/display_formats.h"

namespace quorvel {

PanelRows::PanelRows(QList<QByteArray> roles, QObject* parent)
    : QAbstractListModel(parent), roles_(std::move(roles)) {}

int PanelRows::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant PanelRows::data(const QModelIndex& index, int role) const {
    // Roles are numbered from Qt::UserRole in the order given to the constructor, so the role
    // number minus UserRole indexes roles_; with {"body", "own", "subtitle"}, UserRole + 2 reads
    // the row map's "subtitle" key. An unknown row or a role outside that range yields an empty
    // QVariant.
    const int r = role - Qt::UserRole;
    if (!index.isValid() || index.row() >= rows_.size() || r < 0 || r >= roles_.size()) return {};
    return rows_[index.row()].value(QString::fromLatin1(roles_[r]));
}

QHash<int, QByteArray> PanelRows::roleNames() const {
    QHash<int, QByteArray> names;
    for (int i = 0; i < roles_.size(); ++i) names.insert(Qt::UserRole + i, roles_[i]);
    return names;
}

void PanelRows::append(const QVariantMap& row) {
    // First and last are both the current size, so this is a one-row insert at the end.
    beginInsertRows({}, int(rows_.size()), int(rows_.size()));
    rows_.append(row);
    endInsertRows();
}

void PanelRows::replace(int row, const QVariantMap& values) {
    if (row < 0 || row >= rows_.size()) return;
    rows_[row] = values;
    // Only this one row is announced as changed, so views keep their other delegates.
    emit dataChanged(index(row), index(row));
}

SessionSidePanelModel::SessionSidePanelModel(QObject* parent)
    : QObject(parent),
      messages_(new PanelRows({"body", "own", "subtitle"}, this)),
      transfers_(new PanelRows({"transferId", "fileName", "incoming", "fraction", "percentText",
                                "failed", "failureText", "bytesText"},
                               this)) {}

SessionSidePanelModel::~SessionSidePanelModel() {
    for (const auto& c : subscriptions_) disconnect(c);
}

void SessionSidePanelModel::setFeature(ChatFilesFeature* feature) {
    if (feature_ == feature) return;
    // Connections to the previous feature are dropped before the new one is wired, so a replaced
    // feature no longer adds rows; setting null leaves the panel unwired.
    for (const auto& c : subscriptions_) disconnect(c);
    subscriptions_.clear();
    feature_ = feature;
    if (feature) {
        subscriptions_ << connect(feature->chat(), &ChatService::messageAdded, this,
                                  &SessionSidePanelModel::onMessage);
        subscriptions_ << connect(feature->files(), &FileTransferService::progress, this,
                                  &SessionSidePanelModel::onProgress);
        subscriptions_ << connect(feature, &ChatFilesFeature::clipboardSyncChanged, this, [this] {
            // Only a real change is re-emitted, so a QML binding on clipboardSync does not loop
            // back through setClipboardSync.
            if (feature_ && clipboardSync_ != feature_->clipboardSync()) {
                clipboardSync_ = feature_->clipboardSync();
                emit clipboardSyncChanged();
            }
        });
        clipboardSync_ = feature->clipboardSync();
        emit clipboardSyncChanged();
    }
    emit featureChanged();
}

void SessionSidePanelModel::setClipboardSync(bool on) {
    // The local flag is set even without a feature, so the switch still moves; if the feature then
    // reports the same value, the check in setFeature's handler ignores it.
    if (feature_) feature_->setClipboardSync(on);
    if (clipboardSync_ != on) {
        clipboardSync_ = on;
        emit clipboardSyncChanged();
    }
}

bool SessionSidePanelModel::sendMessage(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || !feature_) return false;
    try {
        feature_->chat()->send(trimmed);
    } catch (const std::exception&) {
        // The channel refused it (closed, or the text is too long for one message): keep the
        // text in the field.
        return false;
    }
    return true;
}

void SessionSidePanelModel::sendFile(const QUrl& file) {
    if (!feature_ || !file.isLocalFile()) return;
    const QString path = file.toLocalFile();
    try {
        feature_->files()->sendFile(path, QFileInfo(path).fileName());
    } catch (const std::exception&) {
        // Nothing is shown for a file that cannot be sent.
    }
}

QUrl SessionSidePanelModel::pickerFolder() {
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::HomeLocation));
}

QString SessionSidePanelModel::subtitleFor(const ChatMessage& message) {
    const QString role = message.sender == PeerRole::host
                             ? QCoreApplication::translate("SessionSidePanel", "Host")
                             : QCoreApplication::translate("SessionSidePanel", "Controller");
    return role + QStringLiteral(" · ") + message.sentAt.toString(QStringLiteral("h:mm"));
}

QString SessionSidePanelModel::percentText(qint64 done, qint64 total) {
    // Truncated, not rounded: 999 of 1000 bytes gives "99%".
    const qint64 percent = total > 0 ? qint64(double(done) / double(total) * 100.0) : 0;
    return QString::number(percent) + QLatin1Char('%');
}

void SessionSidePanelModel::onMessage(const ChatMessage& message) {
    // A message counts as own when its sender is the role this side's chat service plays; without
    // a feature, every message counts as the other side's.
    const bool own = feature_ && message.sender == feature_->chat()->ownRole();
    messages_->append({{"body", message.text}, {"own", own}, {"subtitle", subtitleFor(message)}});
}

void SessionSidePanelModel::onProgress(const FileTransferProgress& event) {
    QVariantMap row;
    row["transferId"] = event.id;
    // The position in transferIds_ equals the transfer row's index, because the two lists are only
    // ever appended together below.
    const int at = int(transferIds_.indexOf(event.id));
    // A failure event of a refused download carries no name; keep the one seen before.
    QString name = event.fileName;
    if (name.isEmpty() && at >= 0) name = transfers_->rowAt(at).value("fileName").toString();
    row["fileName"] = name;
    row["incoming"] = event.incoming;
    row["fraction"] =
        event.totalBytes > 0 ? double(event.transferredBytes) / double(event.totalBytes) : 0.0;
    row["failed"] = event.reason.has_value();
    row["failureText"] =
        event.reason ? QCoreApplication::translate("SessionSidePanel", "Failed: ") + *event.reason
                     : QString();
    row["bytesText"] = DisplayFormats::formatBytes(event.transferredBytes) + QStringLiteral(" / ") +
                       DisplayFormats::formatBytes(event.totalBytes);
    // A failure for a known transfer keeps that row's last percentage; a failure seen first here
    // computes one from its own byte counts.
    if (event.reason && at >= 0) {
        // The percentage stays at the last event's.
        row["percentText"] = transfers_->rowAt(at).value("percentText");
    } else {
        row["percentText"] = percentText(event.transferredBytes, event.totalBytes);
    }
    if (at >= 0) {
        transfers_->replace(at, row);
    } else {
        transferIds_.append(event.id);
        transfers_->append(row);
    }
}

}  // namespace quorvel
