/*
 * Writes a download to its file on a worker thread, so the caller's thread is not held up by the
 * disk. append() queues chunks under the mutex and blocks once the backlog reaches kMaxBacklog;
 * run() drains the queue and keeps the first write failure. close() lets the worker finish the
 * queue and exit. finish() then waits for it, while finishThen() posts a callback to the context
 * once the file is closed.
 */
#include "services/session_features/partial_file_writer.h"

#include <QMetaObject>

namespace quorvel {

PartialFileWriter::PartialFileWriter(std::unique_ptr<QFile> file)
    : file_(std::move(file)), thread_([this] { run(); }) {}

PartialFileWriter::~PartialFileWriter() {
    close();
    if (thread_.joinable()) thread_.join();
}

void PartialFileWriter::append(QByteArray bytes) {
    if (bytes.isEmpty()) return;
    std::unique_lock lock(mutex_);
    if (closing_ || failure_ != Failure::none) return;
    // Blocking here slows the channel's handler to the disk's pace; a failure also releases the
    // wait.
    written_.wait(lock, [&] { return backlog_ < kMaxBacklog || failure_ != Failure::none; });
    backlog_ += bytes.size();
    queue_.push_back(std::move(bytes));
    queued_.notify_one();
}

PartialFileWriter::Failure PartialFileWriter::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

void PartialFileWriter::close() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    queued_.notify_one();
}

PartialFileWriter::Failure PartialFileWriter::finish() {
    close();
    if (thread_.joinable()) thread_.join();
    // Read unlocked, but the worker has already been joined.
    return failure_;
}

void PartialFileWriter::finishThen(QObject* context, std::function<void(Failure)> done) {
    {
        std::lock_guard lock(mutex_);
        context_ = context;
        done_ = std::move(done);
    }
    close();
}

void PartialFileWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return closing_ || !queue_.empty(); });
        // The loop ends only once the queue is empty, so chunks queued before close() are still
        // written.
        if (queue_.empty()) break;  // closing, and everything is written
        QByteArray next = std::move(queue_.front());
        queue_.pop_front();
        // After the first failure, later chunks are popped unwritten so the backlog still falls
        // and blocked appends wake.
        const bool failed = failure_ != Failure::none;
        // The write runs unlocked so append() and failure() are not held up by the disk.
        lock.unlock();
        Failure outcome = Failure::none;
        // Unbuffered, so a full disk shows at the write that hit it.
        if (!failed && file_->write(next.constData(), next.size()) != next.size()) {
            outcome = file_->error() == QFileDevice::ResourceError ? Failure::diskFull
                                                                   : Failure::writeFailed;
        }
        lock.lock();
        if (outcome != Failure::none && failure_ == Failure::none) failure_ = outcome;
        backlog_ -= next.size();
        written_.notify_all();
    }
    lock.unlock();
    file_->close();
    lock.lock();
    // The owner keeps the context alive while this thread runs; a call queued to a context
    // that goes before it is delivered is dropped by Qt.
    if (context_ && done_) {
        // The callback receives the failure read under the lock, after the file has closed.
        QMetaObject::invokeMethod(
            context_, [done = std::move(done_), failure = failure_] { done(failure); },
            Qt::QueuedConnection);
    }
}

}  // namespace quorvel
