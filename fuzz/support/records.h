// Splits one fuzzer input into a sequence of messages, so a target can replay what the other side
// sends one message after another: each record is a tag byte, a little-endian 32-bit length and
// that many bytes (fewer when the input ends first). The seed corpora are written in this form
// by fuzz/make_seeds.py.
#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quorvel::fuzz {

struct Record {
    std::uint8_t tag = 0;
    QByteArray bytes;
};

class RecordReader {
public:
    RecordReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::optional<Record> next() {
        if (at_ >= size_) return std::nullopt;
        Record r;
        r.tag = data_[at_++];
        std::uint32_t length = 0;
        for (int i = 0; i < 4 && at_ < size_; ++i) length |= std::uint32_t(data_[at_++]) << (8 * i);
        const std::size_t n = std::min<std::size_t>(length, size_ - at_);
        r.bytes = QByteArray(reinterpret_cast<const char*>(data_ + at_), qsizetype(n));
        at_ += n;
        return r;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// Stops the run with a message when a property of the code under test does not hold; libFuzzer
// keeps the input as a crash.
[[noreturn]] void violated(const char* what);
#define FUZZ_CHECK(condition)                                    \
    do {                                                         \
        if (!(condition)) ::quorvel::fuzz::violated(#condition); \
    } while (0)

// The application object the Qt code under test expects (event loop, thread pool results).
void ensureApplication();

// Runs posted events until `done` holds (or a generous bound of rounds passes, which is itself a
// violation: the code under test stopped making progress).
template <typename Done>
void processEventsUntil(Done done);

}  // namespace quorvel::fuzz

#include <QCoreApplication>
#include <QThread>

template <typename Done>
void quorvel::fuzz::processEventsUntil(Done done) {
    for (int round = 0; round < 200000; ++round) {
        if (done()) return;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        if (!done()) QCoreApplication::sendPostedEvents();
        if (!done()) QThread::yieldCurrentThread();
    }
    violated("no progress: events ran out before the work finished");
}
