#pragma once

// File transfer over the session's "file" channel, for one session, on both sides.
//
// Sender: sendFile() announces a file with a manifest; the receiver answers with the offset it
// wants the data from (its partial file's length) or a refusal; the bytes then follow as binary
// chunks. An unfinished transfer of the same file (same path, size and modification time) is
// offered again under its old id, remembered in a small file of the app's data folder until it
// completes, so the receiver finds its partial file and resumes.
//
// Receiver: at most one download at a time. Every message from the other device is hostile
// until checked: ids must match the id pattern before they name a partial file, sizes and
// offsets are bounded, received names are sanitised and the saved file never leaves the
// receive folder. Messages are handled strictly one after the other, including the wait for
// the user's answer to an offer.
//
// Lifetime: made by the session's feature set over the session's peer; dispose() (also run by
// the destructor) stops everything but leaves a partial download on disk.
// Threads: the UI thread only.

#include <QCoro/QCoroTask>
#include <QFile>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

#include "services/session_features/partial_file_writer.h"

namespace quorvel {

class WebRtcPeer;

struct FileTransferProgress {
    QString id;
    QString fileName;  // empty when unknown
    qint64 transferredBytes = 0;
    qint64 totalBytes = 0;
    bool incoming = false;
    // Present only when the transfer failed: a refusal word of the other side ("declined",
    // "busy", "too-large", "invalid", "error") or a local one ("disk-full", "write-failed",
    // "save-failed").
    std::optional<QString> reason;
};

// A file the other side wants to send. Only the first answer counts; no answer within the
// service's offer time-out counts as a decline.
class IncomingFileOffer : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString fileName READ fileName CONSTANT)
    Q_PROPERTY(qint64 totalBytes READ totalBytes CONSTANT)
public:
    IncomingFileOffer(QString fileName, qint64 totalBytes, QObject* parent = nullptr)
        : QObject(parent), fileName_(std::move(fileName)), totalBytes_(totalBytes) {}
    QString fileName() const { return fileName_; }
    qint64 totalBytes() const { return totalBytes_; }
    bool isAnswered() const { return answered_; }
    Q_INVOKABLE void accept() { answer(true); }
    Q_INVOKABLE void decline() { answer(false); }

signals:
    // Emitted once.
    void answered(bool accepted);

private:
    void answer(bool accepted) {
        if (answered_) return;
        answered_ = true;
        emit answered(accepted);
    }
    QString fileName_;
    qint64 totalBytes_;
    bool answered_ = false;
};

// sendFile() on a file that cannot be read.
class FileTransferError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FileTransferPaths {
    // Where downloads grow as "<id>.partial".
    QString partialDirectory;
    // Where finished downloads are saved.
    QString receiveDirectory;
    // The sender's memory of unfinished transfers (JSON).
    QString outgoingStateFile;
    std::chrono::milliseconds offerTimeout{120'000};

    // The app data folder's "incoming" and "outgoing-transfers.json", and
    // defaultReceiveDirectory().
    static FileTransferPaths defaults();
};

class FileTransferService : public QObject {
    Q_OBJECT
public:
    explicit FileTransferService(WebRtcPeer* peer,
                                 FileTransferPaths paths = FileTransferPaths::defaults(),
                                 QObject* parent = nullptr);
    ~FileTransferService() override;

    // The Downloads folder's "Quorvel", or Documents' "QuorvelTransfers" when there is no
    // Downloads folder.
    static QString defaultReceiveDirectory();
    const FileTransferPaths& paths() const { return paths_; }

    // Announces the file and answers its transfer id. Throws FileTransferError when the file
    // cannot be read, and the peer's error when the channel refuses the manifest.
    QString sendFile(const QString& path, const QString& fileName);
    void dispose();

    static QString safeFileName(const QString& name);
    static QString uniquePath(const QString& directory, const QString& name);

signals:
    void progress(const quorvel::FileTransferProgress& event);
    // The offer lives until it is answered (then it is deleted later). Nobody connected means
    // every offer is declined.
    void incomingOffer(quorvel::IncomingFileOffer* offer);

private:
    struct Outgoing {
        QString path;
        QString fileName;
        qint64 size = 0;
        quint64 token = 0;
        bool streaming = false;
        bool remembered = false;
    };
    struct Incoming {
        QString id;
        QString fileName;
        qint64 total = 0;
        qint64 received = 0;
        QString partialPath;
        std::unique_ptr<PartialFileWriter> writer;
    };
    struct PendingOffer {
        QString id;
        QString fileName;
        qint64 total = 0;
        QPointer<IncomingFileOffer> offer;
        std::unique_ptr<QTimer> timer;
    };
    using Queued = std::variant<QString, QByteArray>;

    void enqueue(Queued message);
    void pump();
    void handle(const Queued& message);
    void handleText(const QString& text);
    void onManifest(const QString& id, const std::optional<QString>& name,
                    const std::optional<qint64>& total);
    void onOfferAnswered(bool accepted);
    void onResumeFrom(const QString& id, qint64 offset);
    void onRefusal(const QString& id, const QString& reason);
    void onBytes(const QByteArray& bytes);
    void finishIncoming();
    void save(const QString& id, const QString& name, qint64 received, qint64 total,
              const QString& partial);
    void failIncoming(const QString& reason);
    void refuse(const QString& id, int reason);
    QCoro::Task<> stream(QString id, quint64 token, qint64 offset);
    void forgetOutgoing(const QString& id, quint64 token);
    void emitProgress(const QString& id, const QString& name, qint64 done, qint64 total,
                      bool incoming, std::optional<QString> reason = std::nullopt);

    // The memory of unfinished outgoing transfers.
    std::optional<QString> rememberedId(const QString& path, qint64 size, qint64 mtime) const;
    void remember(const QString& path, qint64 size, qint64 mtime, const QString& id);
    void forgetRemembered(const QString& path);

    QPointer<WebRtcPeer> peer_;
    FileTransferPaths paths_;
    QList<QMetaObject::Connection> subscriptions_;
    bool disposed_ = false;
    bool pumping_ = false;
    std::deque<Queued> queue_;
    std::optional<PendingOffer> pending_;
    std::optional<Incoming> incoming_;
    // Finished downloads whose writer is still emptying its queue onto the disk.
    std::vector<std::unique_ptr<PartialFileWriter>> finishing_;
    std::map<QString, Outgoing> outgoing_;
    quint64 nextToken_ = 1;
};

}  // namespace quorvel

Q_DECLARE_METATYPE(quorvel::FileTransferProgress)
