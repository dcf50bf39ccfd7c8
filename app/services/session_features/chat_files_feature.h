#pragma once

// The session's chat, file transfer and clipboard sync, created together when the session
// screen opens on a session with a peer and released when it closes. It also holds the one
// incoming file offer the screen asks the user about.
//
// Lifetime: owned by the session screen's model; dispose() (also run by the destructor)
// disposes the three services; a pending offer is declined.
// Threads: the UI thread only.

#include <qqmlintegration.h>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <memory>

#include "models/session_state.h"
#include "services/session_features/chat_service.h"
#include "services/session_features/clipboard_sync_service.h"
#include "services/session_features/file_transfer_service.h"

namespace quorvel {

class ChatFilesFeature : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the session screen")
    Q_PROPERTY(
        bool clipboardSync READ clipboardSync WRITE setClipboardSync NOTIFY clipboardSyncChanged)
    Q_PROPERTY(bool hasOffer READ hasOffer NOTIFY offerChanged)
    Q_PROPERTY(QString offerFileName READ offerFileName NOTIFY offerChanged)
    Q_PROPERTY(qint64 offerBytes READ offerBytes NOTIFY offerChanged)
    Q_PROPERTY(QString receiveFolder READ receiveFolder CONSTANT)
public:
    ChatFilesFeature(PeerRole ownRole, WebRtcPeer* peer,
                     FileTransferPaths paths = FileTransferPaths::defaults(),
                     ClipboardSyncService::ImageAccessFactory imageAccess = {},
                     QObject* parent = nullptr);
    ~ChatFilesFeature() override;

    ChatService* chat() const { return chat_.get(); }
    FileTransferService* files() const { return files_.get(); }
    ClipboardSyncService* clipboard() const { return clipboard_.get(); }

    bool clipboardSync() const { return clipboard_ && clipboard_->isEnabled(); }
    void setClipboardSync(bool on);
    bool hasOffer() const { return !offer_.isNull(); }
    QString offerFileName() const { return offer_ ? offer_->fileName() : QString(); }
    qint64 offerBytes() const { return offer_ ? offer_->totalBytes() : 0; }
    QString receiveFolder() const { return folder_; }

    // The "Receive a file?" dialog's answer; anything but Receive is a decline.
    Q_INVOKABLE void answerOffer(bool accept);
    void dispose();

signals:
    void clipboardSyncChanged();
    void offerChanged();

private:
    void onOffer(IncomingFileOffer* offer);

    std::unique_ptr<ChatService> chat_;
    std::unique_ptr<FileTransferService> files_;
    std::unique_ptr<ClipboardSyncService> clipboard_;
    QPointer<IncomingFileOffer> offer_;
    QString folder_;
    bool disposed_ = false;
};

}  // namespace quorvel
