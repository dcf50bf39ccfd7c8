#pragma once

// Appends a download's bytes to its partial file on a thread of its own. A disk that stalls
// (the kernel throttling a process that writes faster than the disk takes it, a slow network
// drive) would otherwise stall the UI thread that receives the download, and every message
// behind it, input and picture included.
//
// Lifetime: made with the opened partial file for one download; finish() or finishThen()
// writes what is queued and closes the file (the destructor finishes too).
// Threads: every member is called from the owner's thread; only the writer's thread touches the
// file after construction.

#include <QByteArray>
#include <QFile>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace quorvel {

class PartialFileWriter {
public:
    enum class Failure { none, diskFull, writeFailed };

    // Bytes that may wait for the disk before append() waits too: a disk far slower than the
    // link holds the receiver back rather than filling its memory.
    static constexpr qint64 kMaxBacklog = 32ll << 20;

    explicit PartialFileWriter(std::unique_ptr<QFile> file);
    ~PartialFileWriter();
    PartialFileWriter(const PartialFileWriter&) = delete;
    PartialFileWriter& operator=(const PartialFileWriter&) = delete;

    // Queues the bytes behind the earlier ones. After a failure, bytes are dropped.
    void append(QByteArray bytes);
    // The first failed write so far (the writes run behind append()).
    Failure failure() const;
    // Waits until everything queued is written, closes the file and answers the first failure.
    Failure finish();
    // The same without waiting: `done` runs on `context`'s thread once the file is closed. The
    // writer must outlive the call (its destructor waits for the writes).
    void finishThen(QObject* context, std::function<void(Failure)> done);

private:
    void run();
    void close();

    std::unique_ptr<QFile> file_;
    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable written_;
    std::deque<QByteArray> queue_;
    qint64 backlog_ = 0;
    bool closing_ = false;
    bool finished_ = false;
    Failure failure_ = Failure::none;
    QObject* context_ = nullptr;
    std::function<void(Failure)> done_;
    std::thread thread_;
};

}  // namespace quorvel
