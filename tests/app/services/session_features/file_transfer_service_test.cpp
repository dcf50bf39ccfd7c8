// File transfer between two real peers: a large file intact, a transfer cut by the end of the
// session resumed from its partial file, the refusals, and a hostile sender (bad ids, names,
// sizes, offsets, bytes out of turn) that never gets a file outside the receive folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

#include "features_fixture.h"
#include "models/file_transfer_message.h"
#include "services/session_features/file_transfer_service.h"

#include <atomic>
#include <thread>

namespace quorvel::testing {
namespace {

// One temporary root holds every folder and state file of a test. Sender and receiver get separate
// partial, received and state paths under it, so they never share files.
struct Dirs {
    QTemporaryDir root;
    QString path(const QString& name) const { return root.filePath(name); }
    // The fourth field defaults to 120 s; RefusalsReachTheSender passes 300 ms so that an
    // unanswered offer runs out quickly.
    FileTransferPaths receiver(std::chrono::milliseconds timeout = 120s) const {
        return {path("partial"), path("received"), path("receiver-state.json"), timeout};
    }
    FileTransferPaths sender() const {
        return {path("sender-partial"), path("sender-received"), path("sender-state.json"), 120s};
    }
};

// Records every progress event; answers offers with `answer` (none: leave them pending).
struct Watch {
    // With answer unset, offers are only recorded and kept in pending, so the test can accept or
    // decline them later.
    explicit Watch(FileTransferService& s, std::optional<bool> answer = true) {
        QObject::connect(&s, &FileTransferService::progress, &context,
                         [this](const FileTransferProgress& p) { events.push_back(p); });
        QObject::connect(&s, &FileTransferService::incomingOffer, &context,
                         [this, answer](IncomingFileOffer* o) {
                             offers.push_back({o->fileName(), o->totalBytes()});
                             pending = o;
                             if (answer) *answer ? o->accept() : o->decline();
                         });
    }
    // Searches from the newest event backwards, so it returns the latest progress for that id, or
    // nothing if none has arrived.
    std::optional<FileTransferProgress> last(const QString& id) const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->id == id) return *it;
        return std::nullopt;
    }
    QObject context;
    std::vector<FileTransferProgress> events;
    std::vector<std::pair<QString, qint64>> offers;
    // QPointer turns null when the offer object is destroyed, which is why the test checks it
    // before calling accept() late.
    QPointer<IncomingFileOffer> pending;
};

// Lists regular files only, sorted by name. Folders such as partial and received are left out, so
// an empty list for the root means no stray file landed there.
QStringList filesIn(const QString& dir) {
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(FileTransferService, LargeFileArrivesIntact) {
    Dirs dirs;
    const QString source = dirs.path("big.bin");
    // 200 << 20 is 209,715,200 bytes.
    const QByteArray digest = writeRandomFile(source, 200ll << 20);
    auto pair = connectedPair();
    FileTransferService sender(pair->controller.get(), dirs.sender());
    FileTransferService receiver(pair->host.get(), dirs.receiver());
    Watch sent(sender), got(receiver);

    const QString id = sender.sendFile(source, QStringLiteral("big.bin"));
    // The file under received/ is waited for with a 180 s limit for the large copy.
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(dirs.path("received/big.bin")); }, 180s));
    EXPECT_EQ(sha256Of(dirs.path("received/big.bin")), digest);
    ASSERT_EQ(got.offers.size(), 1u);
    EXPECT_EQ(got.offers[0].second, 200ll << 20);
    EXPECT_EQ(got.last(id)->transferredBytes, 200ll << 20);
    EXPECT_FALSE(got.last(id)->reason);
    // The sender's own progress is waited for separately instead of being asserted at once.
    ASSERT_TRUE(waitUntil([&] { return sent.last(id)->transferredBytes == (200ll << 20); }, 10s));
    // Once the file is saved, its partial file is gone from partial/.
    EXPECT_TRUE(filesIn(dirs.path("partial")).isEmpty());
    // A finished transfer is forgotten by the sender: the next offer of the file is new.
    const QString again = sender.sendFile(source, QStringLiteral("big.bin"));
    EXPECT_NE(again, id);
}

TEST(FileTransferService, TransferCutByTheSessionEndResumesFromThePartialFile) {
    Dirs dirs;
    const QString source = dirs.path("cut.bin");
    // 40 << 20 is 41,943,040 bytes; the cut is taken only after at least half has arrived.
    const qint64 size = 40ll << 20;
    const QByteArray digest = writeRandomFile(source, size);
    QString firstId;
    qint64 cutAt = 0;
    {
        auto pair = connectedPair();
        // The services are held in unique_ptr so both can be disposed inside this scope, before
        // the peers are.
        auto sender = std::make_unique<FileTransferService>(pair->controller.get(), dirs.sender());
        auto receiver = std::make_unique<FileTransferService>(pair->host.get(), dirs.receiver());
        Watch got(*receiver);
        firstId = sender->sendFile(source, QStringLiteral("cut.bin"));
        ASSERT_TRUE(waitUntil(
            [&] {
                auto p = got.last(firstId);
                return p && p->transferredBytes >= size / 2;
            },
            120s));
        // The session ends: both sides drop their services and the link.
        receiver->dispose();
        sender->dispose();
        // The partial file is named after the transfer id, so its size shows how far the first
        // attempt got.
        cutAt = QFileInfo(dirs.path("partial/" + firstId + ".partial")).size();
        run(pair->host->dispose());
        run(pair->controller->dispose());
    }
    // cutAt must lie in [size/2, size): at least half arrived, but the file was not finished.
    ASSERT_GE(cutAt, size / 2);
    ASSERT_LT(cutAt, size);
    EXPECT_TRUE(filesIn(dirs.path("received")).isEmpty());

    auto pair = connectedPair();
    FileTransferService sender(pair->controller.get(), dirs.sender());
    FileTransferService receiver(pair->host.get(), dirs.receiver());
    // This is logged on the sender's side, because the receiver's answers travel back to it on the
    // file channel.
    ChannelLog answers(*pair->controller, SessionChannel::file);
    Watch got(receiver);
    const QString id = sender.sendFile(source, QStringLiteral("cut.bin"));
    // The same id is reused for the unfinished transfer, and the receiver's partial file is named
    // after that id.
    EXPECT_EQ(id, firstId);
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(dirs.path("received/cut.bin")); }, 120s));
    EXPECT_EQ(sha256Of(dirs.path("received/cut.bin")), digest);
    // The receiver asked only for what it lacked.
    ASSERT_FALSE(answers.texts.empty());
    // The first text back is the receiver's answer to the offer. Its offset is a JSON number, read
    // as a double and truncated to qint64.
    const QJsonObject resume = QJsonDocument::fromJson(answers.texts.front().toUtf8()).object();
    EXPECT_EQ(resume.value("type").toString(), "resume-from");
    EXPECT_EQ(qint64(resume.value("offset").toDouble()), cutAt);
}

TEST(FileTransferService, RefusalsReachTheSender) {
    struct Case {
        const char* name;
        std::optional<bool> answer;
        std::chrono::milliseconds timeout;
        bool secondOffer;  // a second manifest while the first file downloads
        const char* reason;
    };
    const Case cases[] = {
        {"declined by the user", false, 120s, false, "declined"},
        {"no answer in time", std::nullopt, 300ms, false, "declined"},
        {"a second offer while a download runs", true, 120s, true, "busy"},
    };
    // One pair is shared by every case; each case makes, and disposes, its own folders and
    // services.
    auto pair = connectedPair();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dirs dirs;
        const QString source = dirs.path("a.txt");
        // The busy case needs a 64 MiB first file so that its download is still running when the
        // second offer arrives.
        writeRandomFile(source, c.secondOffer ? (64ll << 20) : 1000);
        FileTransferService sender(pair->controller.get(), dirs.sender());
        FileTransferService receiver(pair->host.get(), dirs.receiver(c.timeout));
        Watch sent(sender), got(receiver, c.answer);
        QString id = sender.sendFile(source, QStringLiteral("a.txt"));
        if (c.secondOffer) {
            // Waits until bytes of the first file have arrived, so that the second manifest lands
            // during the download.
            ASSERT_TRUE(
                waitUntil([&] { return got.last(id) && got.last(id)->transferredBytes > 0; }, 10s));
            writeRandomFile(dirs.path("b.txt"), 10);
            // id now names the second transfer, so the checks below are about the refused offer.
            id = sender.sendFile(dirs.path("b.txt"), QStringLiteral("b.txt"));
        }
        ASSERT_TRUE(waitUntil([&] { return sent.last(id) && sent.last(id)->reason; }, 10s));
        EXPECT_EQ(*sent.last(id)->reason, QString::fromLatin1(c.reason));
        // Events raised by the sending service carry incoming as false.
        EXPECT_FALSE(sent.last(id)->incoming);
        if (!c.secondOffer) {
            EXPECT_TRUE(filesIn(dirs.path("received")).isEmpty());
        }
        // Only the 300 ms case leaves an offer that ran out without an answer.
        if (!c.secondOffer && c.timeout < 1s) {
            // A click on Receive after the time-out changes nothing.
            if (got.pending) got.pending->accept();
            // partial/ never appears, which shows that no download started after the late accept.
            EXPECT_FALSE(waitUntil([&] { return QDir(dirs.path("partial")).exists(); }, 300ms));
        }
        // Each case disposes its services before the next case makes new ones on the same pair.
        receiver.dispose();
        sender.dispose();
    }
}

TEST(FileTransferService, EmptyFileIsSavedAtOnceAndNamesNeverLeaveTheFolder) {
    Dirs dirs;
    auto pair = connectedPair();
    FileTransferService sender(pair->controller.get(), dirs.sender());
    FileTransferService receiver(pair->host.get(), dirs.receiver());
    Watch got(receiver);
    // Opening for writing creates an empty file, and the temporary QFile closes it at once.
    QFile(dirs.path("empty")).open(QIODevice::WriteOnly);
    // The backslash-separated parts are dropped like slash-separated ones, and only evil.txt is
    // kept.
    sender.sendFile(dirs.path("empty"), QStringLiteral("..\\..\\evil.txt"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(dirs.path("received/evil.txt")); }, 10s));
    EXPECT_EQ(QFileInfo(dirs.path("received/evil.txt")).size(), 0);
    sender.sendFile(dirs.path("empty"), QStringLiteral("../evil.txt"));
    // A second file with the same name gets " (1)" before its extension instead of overwriting the
    // first.
    ASSERT_TRUE(
        waitUntil([&] { return QFileInfo::exists(dirs.path("received/evil (1).txt")); }, 10s));
    // Nothing escaped the receive folder.
    EXPECT_FALSE(filesIn(dirs.root.path()).contains("evil.txt"));
    // A path one level above the temporary root; no file may appear there.
    EXPECT_FALSE(QFileInfo::exists(QDir(dirs.root.path()).filePath("../evil.txt")));
}

// A sender that speaks the wire directly, as a hostile device would.
TEST(FileTransferService, HostileSenderIsContained) {
    Dirs dirs;
    auto pair = connectedPair();
    FileTransferService receiver(pair->host.get(), dirs.receiver());
    // Offers stay pending so that the test can answer each one by hand.
    Watch got(receiver, std::nullopt);
    ChannelLog answers(*pair->controller, SessionChannel::file);
    // The controller runs no FileTransferService, so only the raw messages the test writes go out
    // from it.
    WebRtcPeer& evil = *pair->controller;
    auto send = [&](const QString& text) { evil.sendText(SessionChannel::file, text); };
    // Returns the first answer whose id matches, or an empty object if the receiver sent nothing
    // for that id.
    auto answerTo = [&](const QString& id) -> QJsonObject {
        for (const QString& t : answers.texts) {
            const QJsonObject o = QJsonDocument::fromJson(t.toUtf8()).object();
            if (o.value("id").toString() == id) return o;
        }
        return {};
    };

    struct Refused {
        QString manifest;
        QString id;
        const char* reason;  // nullptr: no answer at all
    };
    // The first three ids get no reply at all. A fractional size or a non-string name gets
    // "invalid", and both 8589934593 and -1 get "too-large".
    const Refused table[] = {
        {R"({"type":"manifest","id":"abc","fileName":"x","totalBytes":1})", "abc", nullptr},
        {R"({"type":"manifest","id":"../../x-1","fileName":"x","totalBytes":1})", "../../x-1",
         nullptr},
        {R"({"type":"manifest","id":"1-1\n","fileName":"x","totalBytes":1})", "1-1\n", nullptr},
        {R"({"type":"manifest","id":"11-1","fileName":"x","totalBytes":1.5})", "11-1", "invalid"},
        {R"({"type":"manifest","id":"12-1","fileName":7,"totalBytes":1})", "12-1", "invalid"},
        {R"({"type":"manifest","id":"13-1","fileName":"x","totalBytes":8589934593})", "13-1",
         "too-large"},
        {R"({"type":"manifest","id":"14-1","fileName":"x","totalBytes":-1})", "14-1", "too-large"},
    };
    for (const Refused& r : table) send(r.manifest);
    // A marker that is answered proves every earlier message was handled.
    send(R"({"type":"manifest","id":"99-1","fileName":"x","totalBytes":8589934592})");
    // Only the marker reaches the user, because every table entry was refused.
    ASSERT_TRUE(waitUntil([&] { return got.offers.size() == 1; }, 10s));
    EXPECT_EQ(got.offers[0].second, 8589934592ll);
    // The four refusals were sent before the offer was shown.
    ASSERT_TRUE(waitUntil([&] { return answers.texts.size() >= 4; }, 5s));
    for (const Refused& r : table) {
        SCOPED_TRACE(r.manifest.toStdString());
        const QJsonObject a = answerTo(r.id);
        if (!r.reason) {
            EXPECT_TRUE(a.isEmpty());
        } else {
            EXPECT_EQ(a.value("type").toString(), "error");
            EXPECT_EQ(a.value("reason").toString(), r.reason);
        }
    }
    // Declining makes the receiver answer the marker; waiting for that answer keeps it apart from
    // the next offer.
    got.pending->decline();
    ASSERT_TRUE(waitUntil([&] { return !answerTo("99-1").isEmpty(); }, 5s));

    // Bytes sent before the answer are not written into the accepted file; bytes beyond the
    // announced size are cut.
    send(R"({"type":"manifest","id":"20-1","fileName":"../../../ok.txt","totalBytes":6})");
    ASSERT_TRUE(waitUntil([&] { return got.offers.size() == 2; }, 5s));
    // Only the last part of the offered path is kept as the name.
    EXPECT_EQ(got.offers[1].first, "ok.txt");
    // Sent while the offer is still unanswered; these six bytes must not end up in the file.
    evil.sendBinary(SessionChannel::file, QByteArray("EARLY!"));
    // Since the predicate is never true, this waits the full 200 ms so the early bytes arrive
    // before the accept.
    waitUntil([] { return false; }, 200ms);
    got.pending->accept();
    ASSERT_TRUE(waitUntil([&] { return !answerTo("20-1").isEmpty(); }, 5s));
    // A new transfer with no partial file asks for everything from offset 0.
    EXPECT_EQ(answerTo("20-1").value("type").toString(), "resume-from");
    EXPECT_EQ(answerTo("20-1").value("offset").toDouble(), 0);
    // Ten bytes are sent against six announced; only "abcdef" is kept.
    evil.sendBinary(SessionChannel::file, QByteArray("abcdefghij"));
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(dirs.path("received/ok.txt")); }, 5s));
    QFile ok(dirs.path("received/ok.txt"));
    ASSERT_TRUE(ok.open(QIODevice::ReadOnly));
    EXPECT_EQ(ok.readAll(), QByteArray("abcdef"));
    // The root holds only folders, so nothing was written beside them.
    EXPECT_EQ(filesIn(dirs.root.path()).size(), 0);
}

TEST(FileTransferService, SenderIgnoresResumeOffsetsOutsideTheFile) {
    Dirs dirs;
    auto pair = connectedPair();
    FileTransferService sender(pair->controller.get(), dirs.sender());
    Watch sent(sender);
    // No receiving service runs on the host, so the test reads what the sender sends and answers
    // by hand.
    ChannelLog atReceiver(*pair->host, SessionChannel::file);
    writeRandomFile(dirs.path("f"), 5000);
    const QString id = sender.sendFile(dirs.path("f"), QStringLiteral("f"));
    // That single text is the manifest, and no bytes may follow until a valid resume-from arrives.
    ASSERT_TRUE(waitUntil([&] { return atReceiver.texts.size() == 1; }, 5s));
    // Each offset is unusable: negative, one past the 5000-byte size, huge, fractional, or a
    // string.
    for (const char* bad : {"-1", "5001", "1e300", "2.5", "\"7\""})
        pair->host->sendText(SessionChannel::file,
                             QString(R"({"type":"resume-from","id":"%1","offset":%2})")
                                 .arg(id, QString::fromLatin1(bad)));
    // Unknown ids and other types are ignored too.
    pair->host->sendText(SessionChannel::file, R"({"type":"resume-from","id":"1-2","offset":0})");
    pair->host->sendText(SessionChannel::file, R"({"type":"cancel","id":"1-2"})");
    // 500 ms without a binary message shows that every bad answer was ignored.
    EXPECT_FALSE(waitUntil([&] { return !atReceiver.binaries.empty(); }, 500ms));
    // A valid offset streams exactly the rest.
    pair->host->sendText(SessionChannel::file,
                         QString(R"({"type":"resume-from","id":"%1","offset":4990})").arg(id));
    ASSERT_TRUE(waitUntil([&] { return !atReceiver.binaries.empty(); }, 5s));
    // From 4990 in a 5000-byte file, 5000 − 4990 = 10 bytes are sent.
    EXPECT_EQ(atReceiver.binaries.front().size(), 10);
}

TEST(FileTransferService, FullDiskAndUnwritableFolderEndTheTransferWithAReason) {
    // /dev/full fails every write for lack of space.
    if (!QFileInfo::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Dirs dirs;
    auto pair = connectedPair();
    writeRandomFile(dirs.path("f"), 100'000);
    {
        // The partial file sits on a full disk.
        FileTransferService sender(pair->controller.get(), dirs.sender());
        FileTransferService receiver(pair->host.get(), dirs.receiver());
        Watch got(receiver);
        const QString id = sender.sendFile(dirs.path("f"), QStringLiteral("f"));
        QDir().mkpath(dirs.path("partial"));
        // The symlink is made right after the offer, so the receiver's writes to the partial path
        // land on /dev/full.
        ASSERT_TRUE(QFile::link("/dev/full", dirs.path("partial/" + id + ".partial")));
        ASSERT_TRUE(waitUntil([&] { return got.last(id) && got.last(id)->reason; }, 10s));
        EXPECT_EQ(*got.last(id)->reason, "disk-full");
        EXPECT_TRUE(filesIn(dirs.path("received")).isEmpty());
    }
    {
        // The receive folder cannot be made: the file stays partial, nothing is renamed.
        FileTransferPaths paths = dirs.receiver();
        // blocker is a regular file, so blocker/received cannot be created as a folder.
        QFile(dirs.path("blocker")).open(QIODevice::WriteOnly);
        paths.receiveDirectory = dirs.path("blocker/received");
        paths.partialDirectory = dirs.path("partial2");
        FileTransferService sender(pair->controller.get(), dirs.sender());
        FileTransferService receiver(pair->host.get(), paths);
        Watch got(receiver);
        const QString id = sender.sendFile(dirs.path("f"), QStringLiteral("f"));
        ASSERT_TRUE(waitUntil([&] { return got.last(id) && got.last(id)->reason; }, 10s));
        EXPECT_EQ(*got.last(id)->reason, "save-failed");
        // All 100,000 bytes were received into partial2 and left there.
        EXPECT_EQ(QFileInfo(dirs.path("partial2/" + id + ".partial")).size(), 100'000);
    }
}

TEST(FileTransferService, AStalledDiskDoesNotHoldUpTheSession) {
    Dirs dirs;
    auto pair = connectedPair();
    // 3,000,000 bytes is far more than a pipe's buffer holds.
    const qint64 size = 3'000'000;
    const QByteArray digest = writeRandomFile(dirs.path("f"), size);
    FileTransferService sender(pair->controller.get(), dirs.sender());
    FileTransferService receiver(pair->host.get(), dirs.receiver());
    Watch got(receiver);
    ChannelLog chat(*pair->host, SessionChannel::chat);
    const QString id = sender.sendFile(dirs.path("f"), QStringLiteral("f"));
    // The partial file is a pipe that nobody reads yet: its writes block, as on a disk that
    // stalls. Opened for reading first, so that opening it for writing does not block.
    QDir().mkpath(dirs.path("partial"));
    const QByteArray pipe = QFile::encodeName(dirs.path("partial/" + id + ".partial"));
    // mkfifo puts a named pipe at the path where the receiver opens its partial file.
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    // With O_NONBLOCK, this open returns even though no writer has the pipe open yet.
    const int reader = ::open(pipe.constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);

    // Every byte comes off the channel while the disk takes none beyond the pipe's buffer...
    ASSERT_TRUE(
        waitUntil([&] { return got.last(id) && got.last(id)->transferredBytes == size; }, 60s));
    // ... and the session's other messages still arrive.
    pair->controller->sendText(SessionChannel::chat, QStringLiteral("still here"));
    ASSERT_TRUE(waitUntil([&] { return chat.texts.size() == 1; }, 10s));
    EXPECT_TRUE(filesIn(dirs.path("received")).isEmpty());

    // The disk moves again: everything is written in order and the file is saved.
    ASSERT_EQ(::fcntl(reader, F_SETFL, 0), 0);
    QByteArray drained;
    // The pipe is drained on its own thread because the main thread must keep running the event
    // loop inside waitUntil.
    std::thread drain([&] {
        char block[65536];
        for (;;) {
            // read() returns 0 once every writer has closed the pipe, and that ends the loop.
            const ssize_t n = ::read(reader, block, sizeof block);
            if (n <= 0) break;  // the writer closed the file
            drained.append(block, qsizetype(n));
        }
    });
    const bool saved = waitUntil([&] { return QFileInfo::exists(dirs.path("received/f")); }, 60s);
    // The thread is joined before any ASSERT, so it never outlives drained or reader.
    drain.join();
    ::close(reader);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(got.last(id)->reason);
    // Size and hash both match the source, so every byte went through the pipe in order.
    EXPECT_EQ(drained.size(), size);
    EXPECT_EQ(QCryptographicHash::hash(drained, QCryptographicHash::Sha256), digest);
}

}  // namespace
}  // namespace quorvel::testing
