// The session side panel's state while it is open: the chat messages and the transfers seen
// since it opened, and the commands of its two tabs. Made by the panel each time it opens and
// dropped when it closes, so it shows nothing of what happened while it was closed.
//
// Threads: the UI thread only.
#pragma once

#include <qqmlintegration.h>
#include <QAbstractListModel>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include "models/chat_message.h"
#include "services/session_features/chat_files_feature.h"

namespace quorvel {

// A list whose rows are role-name -> value maps; rows are replaced in place.
class PanelRows : public QAbstractListModel {
    Q_OBJECT
public:
    PanelRows(QList<QByteArray> roles, QObject* parent);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    void append(const QVariantMap& row);
    void replace(int row, const QVariantMap& values);
    QVariantMap rowAt(int row) const { return rows_.value(row); }

private:
    QList<QByteArray> roles_;
    QList<QVariantMap> rows_;
};

class SessionSidePanelModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(
        quorvel::ChatFilesFeature* feature READ feature WRITE setFeature NOTIFY featureChanged)
    Q_PROPERTY(QAbstractListModel* messages READ messages CONSTANT)
    Q_PROPERTY(QAbstractListModel* transfers READ transfers CONSTANT)
    Q_PROPERTY(
        bool clipboardSync READ clipboardSync WRITE setClipboardSync NOTIFY clipboardSyncChanged)
    Q_PROPERTY(QUrl pickerFolder READ pickerFolder CONSTANT)
public:
    explicit SessionSidePanelModel(QObject* parent = nullptr);
    ~SessionSidePanelModel() override;

    ChatFilesFeature* feature() const { return feature_; }
    void setFeature(ChatFilesFeature* feature);
    QAbstractListModel* messages() const { return messages_; }
    QAbstractListModel* transfers() const { return transfers_; }
    bool clipboardSync() const { return clipboardSync_; }
    void setClipboardSync(bool on);

    // Trims and sends; true when something was sent (the field is then emptied). A blank text
    // sends nothing and keeps the field.
    Q_INVOKABLE bool sendMessage(const QString& text);
    // The file chosen in the file dialog; an unreadable file is not sent and shows nothing.
    Q_INVOKABLE void sendFile(const QUrl& file);

    // Where the file dialog opens: the user's home folder (the program's working folder may be
    // anywhere).
    static QUrl pickerFolder();

    // "Host · 9:05".
    static QString subtitleFor(const ChatMessage& message);
    // "37%"; "0%" for an empty file.
    static QString percentText(qint64 done, qint64 total);

signals:
    void featureChanged();
    void clipboardSyncChanged();

private:
    void onMessage(const ChatMessage& message);
    void onProgress(const FileTransferProgress& event);

    QPointer<ChatFilesFeature> feature_;
    PanelRows* messages_;
    PanelRows* transfers_;
    QList<QString> transferIds_;
    QList<QMetaObject::Connection> subscriptions_;
    bool clipboardSync_ = false;
};

}  // namespace quorvel
