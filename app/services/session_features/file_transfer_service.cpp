#include "services/session_features/file_transfer_service.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QSaveFile>
#include <QStandardPaths>

#include <QCoro/QCoroTimer>

#include "models/file_transfer_message.h"
#include "services/webrtc/webrtc_peer.h"

namespace quorvel {

namespace {

// Text messages that wait behind an unanswered offer. A well-behaved sender has nothing to say
// while it waits for the answer, so a longer queue is a flood and the excess is dropped.
constexpr size_t kMaxQueuedMessages = 256;

// How much of the file may wait in the peer's send queue. Every message on the connection,
// input and picture included, is handed to the network behind whatever was queued before it,
// so this bounds how long a transfer delays them. The queue is checked often enough that the
// link still never runs dry between two checks (64 KiB last 2 ms at 32 MB/s; beyond that rate
// the transfer yields some throughput to keep input prompt).
constexpr quint64 kQueueLimit = 65'536;
constexpr std::chrono::milliseconds kQueuePoll{2};

std::optional<QString> failureReason(PartialFileWriter::Failure failure) {
    switch (failure) {
        case PartialFileWriter::Failure::none:
            return std::nullopt;
        case PartialFileWriter::Failure::diskFull:
            return QStringLiteral("disk-full");
        case PartialFileWriter::Failure::writeFailed:
            return QStringLiteral("write-failed");
    }
    return QStringLiteral("write-failed");
}

}  // namespace

FileTransferPaths FileTransferPaths::defaults() {
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    FileTransferPaths p;
    p.partialDirectory = QDir(data).filePath(QStringLiteral("incoming"));
    p.receiveDirectory = FileTransferService::defaultReceiveDirectory();
    p.outgoingStateFile = QDir(data).filePath(QStringLiteral("outgoing-transfers.json"));
    return p;
}

QString FileTransferService::defaultReceiveDirectory() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty()) return QDir(downloads).filePath(QStringLiteral("Quorvel"));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QDir(documents).filePath(QStringLiteral("QuorvelTransfers"));
}

QString FileTransferService::safeFileName(const QString& name) {
    return file_transfer::safeFileName(name);
}

QString FileTransferService::uniquePath(const QString& directory, const QString& name) {
    return file_transfer::uniquePath(directory, name);
}

FileTransferService::FileTransferService(WebRtcPeer* peer, FileTransferPaths paths, QObject* parent)
    : QObject(parent), peer_(peer), paths_(std::move(paths)) {
    if (!peer) return;
    PeerChannel* channel = peer->messagesOn(SessionChannel::file);
    subscriptions_ << connect(channel, &PeerChannel::textMessage, this,
                              [this](const QString& text) { enqueue(text); });
    subscriptions_ << connect(channel, &PeerChannel::binaryMessage, this,
                              [this](const QByteArray& bytes) { enqueue(bytes); });
}

FileTransferService::~FileTransferService() {
    dispose();
}

void FileTransferService::dispose() {
    if (disposed_) return;
    disposed_ = true;
    for (const auto& c : subscriptions_) disconnect(c);
    subscriptions_.clear();
    queue_.clear();
    if (pending_) {
        // Nobody is left to answer; the other side learns of the end from the session.
        if (pending_->offer) {
            pending_->offer->disconnect(this);
            pending_->offer->decline();
        }
        pending_.reset();
    }
    if (incoming_) {
        incoming_->writer->finish();  // the partial file stays for a later resume
        incoming_.reset();
    }
    // Downloads whose last bytes are still being written are left partial too.
    finishing_.clear();
    outgoing_.clear();
}

// ---- sender -------------------------------------------------------------------------------

QString FileTransferService::sendFile(const QString& path, const QString& fileName) {
    if (disposed_ || !peer_) throw FileTransferError("the session has ended");
    const QFileInfo info(path);
    QFile probe(path);
    if (!info.isFile() || !probe.open(QIODevice::ReadOnly))
        throw FileTransferError("cannot read " + path.toStdString());
    probe.close();
    const QString absolute = info.absoluteFilePath();
    const qint64 size = info.size();
    const qint64 mtime = info.lastModified().toMSecsSinceEpoch();

    QString id;
    bool remembered = false;
    if (auto old = rememberedId(absolute, size, mtime); old && !outgoing_.count(*old)) {
        id = *old;
        remembered = true;
    } else {
        do {
            id = file_transfer::newTransferId();
        } while (outgoing_.count(id));
        // Only one entry per file: a second concurrent offer of it is not remembered.
        if (!old) {
            remember(absolute, size, mtime, id);
            remembered = true;
        }
    }
    peer_->sendText(SessionChannel::file, file_transfer::manifestJson(id, fileName, size));
    outgoing_[id] = Outgoing{absolute, fileName, size, nextToken_++, false, remembered};
    emitProgress(id, fileName, 0, size, false);
    return id;
}

void FileTransferService::onResumeFrom(const QString& id, qint64 offset) {
    auto it = outgoing_.find(id);
    if (it == outgoing_.end() || it->second.streaming) return;
    if (offset < 0 || offset > it->second.size) return;
    it->second.streaming = true;
    stream(id, it->second.token, offset);
}

QCoro::Task<> FileTransferService::stream(QString id, quint64 token, qint64 offset) {
    QPointer<FileTransferService> self(this);
    QPointer<WebRtcPeer> peer = peer_;
    const auto registered = [&] {
        if (!self) return false;
        auto it = self->outgoing_.find(id);
        return it != self->outgoing_.end() && it->second.token == token;
    };
    if (!registered() || !peer) co_return;
    const Outgoing transfer = outgoing_.at(id);
    QFile file(transfer.path);
    if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) {
        forgetOutgoing(id, token);
        co_return;
    }
    qint64 position = offset;
    while (position < transfer.size) {
        const QByteArray chunk =
            file.read(std::min<qint64>(transfer.size - position, file_transfer::kChunkBytes));
        if (chunk.isEmpty()) break;
        // The peer's own wait (waitForSendBuffer) lets the queue grow to 256 KiB and checks
        // every 15 ms; the file keeps less queued and checks more often.
        while (peer->bufferedAmount(SessionChannel::file) > kQueueLimit) {
            auto pause = QCoro::sleepFor(kQueuePoll);
            co_await std::move(pause);
            if (!registered() || !peer) co_return;
        }
        if (!registered() || !peer) co_return;
        try {
            peer->sendBinary(SessionChannel::file, chunk);
        } catch (const std::exception&) {
            break;
        }
        position += chunk.size();
        emitProgress(id, transfer.fileName, position, transfer.size, false);
    }
    if (!self) co_return;
    if (position >= transfer.size && transfer.remembered) forgetRemembered(transfer.path);
    forgetOutgoing(id, token);
}

void FileTransferService::forgetOutgoing(const QString& id, quint64 token) {
    auto it = outgoing_.find(id);
    if (it != outgoing_.end() && it->second.token == token) outgoing_.erase(it);
}

void FileTransferService::onRefusal(const QString& id, const QString& reason) {
    auto it = outgoing_.find(id);
    if (it == outgoing_.end()) {
        emitProgress(id, QString(), 0, 0, true, reason);
        return;
    }
    const Outgoing gone = it->second;
    outgoing_.erase(it);
    emitProgress(id, gone.fileName, 0, gone.size, false, reason);
}

// ---- the sender's memory of unfinished transfers --------------------------------------------

namespace {
QJsonObject readState(const QString& file) {
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Written by this app only, but a damaged file must not break sending.
    if (f.size() > 4 * 1024 * 1024) return {};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
    return doc.isObject() ? doc.object() : QJsonObject{};
}
void writeState(const QString& file, const QJsonObject& state) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    QSaveFile f(file);
    if (!f.open(QIODevice::WriteOnly)) return;
    f.write(QJsonDocument(state).toJson(QJsonDocument::Compact));
    f.commit();
}
}  // namespace

std::optional<QString> FileTransferService::rememberedId(const QString& path, qint64 size,
                                                         qint64 mtime) const {
    if (paths_.outgoingStateFile.isEmpty()) return std::nullopt;
    const QJsonObject entry = readState(paths_.outgoingStateFile).value(path).toObject();
    const QString id = entry.value(QStringLiteral("id")).toString();
    if (!file_transfer::isValidTransferId(id)) return std::nullopt;
    if (entry.value(QStringLiteral("size")).toDouble(-1) != double(size) ||
        entry.value(QStringLiteral("mtime")).toDouble(-1) != double(mtime))
        return std::nullopt;
    return id;
}

void FileTransferService::remember(const QString& path, qint64 size, qint64 mtime,
                                   const QString& id) {
    if (paths_.outgoingStateFile.isEmpty()) return;
    QJsonObject state = readState(paths_.outgoingStateFile);
    state.insert(path, QJsonObject{{QStringLiteral("id"), id},
                                   {QStringLiteral("size"), double(size)},
                                   {QStringLiteral("mtime"), double(mtime)}});
    writeState(paths_.outgoingStateFile, state);
}

void FileTransferService::forgetRemembered(const QString& path) {
    if (paths_.outgoingStateFile.isEmpty()) return;
    QJsonObject state = readState(paths_.outgoingStateFile);
    if (!state.contains(path)) return;
    state.remove(path);
    writeState(paths_.outgoingStateFile, state);
}

// ---- receiver -----------------------------------------------------------------------------

void FileTransferService::enqueue(Queued message) {
    if (disposed_) return;
    if (pending_) {
        // Bytes before our answer cannot belong to the offered file: the sender starts only on
        // "resume-from". Keeping them would let them be written into it once it is accepted.
        if (std::holds_alternative<QByteArray>(message)) return;
        if (queue_.size() >= kMaxQueuedMessages) return;
    }
    queue_.push_back(std::move(message));
    pump();
}

void FileTransferService::pump() {
    if (pumping_) return;
    pumping_ = true;
    while (!disposed_ && !pending_ && !queue_.empty()) {
        Queued next = std::move(queue_.front());
        queue_.pop_front();
        try {
            handle(next);
        } catch (...) {
            // One bad message must not stop the ones behind it.
        }
    }
    pumping_ = false;
}

void FileTransferService::handle(const Queued& message) {
    if (const auto* bytes = std::get_if<QByteArray>(&message)) {
        onBytes(*bytes);
        return;
    }
    handleText(std::get<QString>(message));
}

void FileTransferService::handleText(const QString& text) {
    const file_transfer::Message m = file_transfer::parse(text);
    if (const auto* manifest = std::get_if<file_transfer::Manifest>(&m))
        onManifest(manifest->id, manifest->fileName, manifest->totalBytes);
    else if (const auto* resume = std::get_if<file_transfer::ResumeFrom>(&m))
        onResumeFrom(resume->id, resume->offset);
    else if (const auto* refusal = std::get_if<file_transfer::Refusal>(&m))
        onRefusal(refusal->id, refusal->reason);
}

void FileTransferService::refuse(const QString& id, int reason) {
    if (!peer_) return;
    try {
        peer_->sendText(SessionChannel::file,
                        file_transfer::refusalJson(id, static_cast<FileTransferRefusal>(reason)));
    } catch (...) {
        // Best effort: the sender's offer simply stays unanswered.
    }
}

void FileTransferService::onManifest(const QString& id, const std::optional<QString>& name,
                                     const std::optional<qint64>& total) {
    if (!file_transfer::isValidTransferId(id)) return;
    if (!name || !total) return refuse(id, int(FileTransferRefusal::invalid));
    if (*total < 0 || *total > file_transfer::kMaxFileBytes)
        return refuse(id, int(FileTransferRefusal::tooLarge));
    if (incoming_ || pending_) return refuse(id, int(FileTransferRefusal::busy));
    const QString safeName = file_transfer::safeFileName(*name);
    if (!isSignalConnected(QMetaMethod::fromSignal(&FileTransferService::incomingOffer)))
        return refuse(id, int(FileTransferRefusal::declined));

    auto* offer = new IncomingFileOffer(safeName, *total, this);
    pending_.emplace();
    pending_->id = id;
    pending_->fileName = safeName;
    pending_->total = *total;
    pending_->offer = offer;
    pending_->timer = std::make_unique<QTimer>();
    pending_->timer->setSingleShot(true);
    connect(pending_->timer.get(), &QTimer::timeout, offer, &IncomingFileOffer::decline);
    connect(offer, &IncomingFileOffer::answered, this, &FileTransferService::onOfferAnswered);
    pending_->timer->start(paths_.offerTimeout);
    emit incomingOffer(offer);
}

void FileTransferService::onOfferAnswered(bool accepted) {
    if (!pending_) return;
    PendingOffer offer = std::move(*pending_);
    pending_.reset();
    offer.timer.reset();
    if (offer.offer) offer.offer->deleteLater();
    if (disposed_) return;
    if (!accepted) {
        refuse(offer.id, int(FileTransferRefusal::declined));
    } else {
        try {
            if (!QDir().mkpath(paths_.partialDirectory)) throw FileTransferError("partial folder");
            const QString partial =
                QDir(paths_.partialDirectory).filePath(offer.id + QStringLiteral(".partial"));
            qint64 have = 0;
            const QFileInfo info(partial);
            if (info.exists()) {
                have = info.size();
                if (have > offer.total) {
                    QFile::remove(partial);
                    have = 0;
                }
            }
            auto file = std::make_unique<QFile>(partial);
            // Unbuffered, so a full disk shows at the write that hit it.
            if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
                throw FileTransferError("partial file");
            incoming_.emplace();
            incoming_->id = offer.id;
            incoming_->fileName = offer.fileName;
            incoming_->total = offer.total;
            incoming_->received = have;
            incoming_->partialPath = partial;
            incoming_->writer = std::make_unique<PartialFileWriter>(std::move(file));
            if (peer_)
                peer_->sendText(SessionChannel::file,
                                file_transfer::resumeFromJson(offer.id, have));
            emitProgress(offer.id, offer.fileName, have, offer.total, true);
            if (have >= offer.total) finishIncoming();
        } catch (...) {
            // Not reported to the peer; our own user sees why nothing arrives.
            if (incoming_) incoming_.reset();
            emitProgress(offer.id, offer.fileName, 0, offer.total, true,
                         QStringLiteral("write-failed"));
        }
    }
    pump();
}

void FileTransferService::onBytes(const QByteArray& bytes) {
    if (!incoming_) return;
    const qint64 room = incoming_->total - incoming_->received;
    const qint64 keep = std::min<qint64>(room, bytes.size());
    if (keep <= 0) return;
    // The disk is written behind the channel; a failed write shows at the next chunk or at
    // the end, and ends the transfer there.
    if (const auto failed = failureReason(incoming_->writer->failure())) {
        failIncoming(*failed);
        return;
    }
    incoming_->writer->append(keep == bytes.size() ? bytes : bytes.left(keep));
    incoming_->received += keep;
    emitProgress(incoming_->id, incoming_->fileName, incoming_->received, incoming_->total, true);
    if (incoming_->received >= incoming_->total) finishIncoming();
}

void FileTransferService::failIncoming(const QString& reason) {
    // The partial file keeps what was written: after the user makes room, offering the file
    // again resumes from it. Bytes still coming for this transfer are dropped.
    Incoming gone = std::move(*incoming_);
    incoming_.reset();
    gone.writer->finish();
    emitProgress(gone.id, gone.fileName, gone.received, gone.total, true, reason);
}

void FileTransferService::finishIncoming() {
    Incoming done = std::move(*incoming_);
    incoming_.reset();
    // The file is saved once the disk has taken every byte, without holding up this thread.
    PartialFileWriter* writer = done.writer.get();
    finishing_.push_back(std::move(done.writer));
    done.writer = nullptr;
    writer->finishThen(
        this, [this, writer, id = done.id, name = done.fileName, received = done.received,
               total = done.total, partial = done.partialPath](PartialFileWriter::Failure failure) {
            std::erase_if(finishing_, [writer](const auto& w) { return w.get() == writer; });
            if (const auto failed = failureReason(failure)) {
                // Only what reached the disk stays in the partial file, for a later resume.
                emitProgress(id, name, received, total, true, *failed);
                return;
            }
            save(id, name, received, total, partial);
        });
}

void FileTransferService::save(const QString& id, const QString& name, qint64 received,
                               qint64 total, const QString& partial) {
    const QString folder = paths_.receiveDirectory;
    auto saveFailed = [&] {
        emitProgress(id, name, received, total, true, QStringLiteral("save-failed"));
    };
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) return saveFailed();
    const QString target = file_transfer::uniquePath(folder, name);
    if (!file_transfer::isInside(folder, target)) {
        QFile::remove(partial);
        return;
    }
    // QFile::rename copies across volumes itself and removes a half-made copy when that fails,
    // so the receive folder never holds a partly written file.
    if (!QFile::rename(partial, target)) saveFailed();
}

void FileTransferService::emitProgress(const QString& id, const QString& name, qint64 done,
                                       qint64 total, bool incoming, std::optional<QString> reason) {
    if (disposed_) return;
    emit progress(FileTransferProgress{id, name, done, total, incoming, std::move(reason)});
}

}  // namespace quorvel
