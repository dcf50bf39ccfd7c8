// File transfer between two WebRtcPeers in one process over loopback:
//   file_mb_per_s                 200 MiB file, offer to the last byte on disk
//   channel_mb_per_s              the same bytes as raw 16,000-byte messages on "file", each
//                                 after waitForSendBuffer (what the transfer itself does)
//   file_vs_channel               the ratio: what the transfer costs beyond the channel
//   input_p95_during_transfer_ms  a small message on "input" every 10 ms while a transfer
//                                 runs, send to arrival, 95th percentile
// The machine may be shared, so beside the wall-clock rates it prints the CPU each way costs
// per MB (the whole process and its busiest threads), their ratio, the input latency beside the
// raw channel for comparison, and the 1-minute load average.
// The rates alternate (file, channel, file, channel, ...) and the best of each is printed.

#include "webrtc_test_support.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <numeric>
#include <string>
#include <vector>

#include "process_cpu.h"
#include "services/session_features/file_transfer_service.h"

using namespace quorvel;
using namespace quorvel::testing;

namespace {

// 200 MiB is 209,715,200 bytes, so kMegabytes is 209.7152 and every rate and per-MB cost below
// uses decimal megabytes.
constexpr qint64 kSize = 200ll << 20;
constexpr double kMegabytes = double(kSize) / 1e6;

// The vector is copied and sorted, and the value at index p × size is returned, clamped to the
// last element. For 20 samples, p = 0.95 gives index 19, and p = 1.0 gives index 20, clamped to
// 19, the maximum. An empty vector gives 0.
double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// getrusage with RUSAGE_SELF counts user and system time of every thread in the process.
double processCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of each of this process's threads, summed by thread name.
std::map<std::string, double> threadCpu() {
    std::map<std::string, double> out;
    // Threads that share a name are added together, so a name's total covers all of them.
    for (const bench::ThreadCpu& t : bench::threadsCpu(getpid())) out[t.name] += t.seconds;
    return out;
}

// Wall and CPU time of one run, with the CPU of the threads that lived through it.
class Meter {
public:
    // Both CPU snapshots are taken before the clock starts, so the cost of reading them is not
    // counted in the wall time.
    Meter() : cpu_(processCpuSeconds()), threads_(threadCpu()) { clock_.start(); }
    struct Result {
        double seconds = 0;
        double cpuSeconds = 0;
        std::map<std::string, double> threads;
    };
    // stop is const and changes nothing, so each call reports from the same construction-time
    // snapshot.
    Result stop() const {
        Result r;
        r.seconds = double(clock_.nsecsElapsed()) / 1e9;
        r.cpuSeconds = processCpuSeconds() - cpu_;
        for (const auto& [name, seconds] : threadCpu()) {
            const auto before = threads_.find(name);
            // A name absent at construction counts from zero. If a name's sum stayed the same or
            // fell, for example because a thread ended, it gives used <= 0 and is left out.
            const double used = seconds - (before == threads_.end() ? 0 : before->second);
            if (used > 0) r.threads[name] = used;
        }
        return r;
    }

private:
    QElapsedTimer clock_;
    double cpu_;
    std::map<std::string, double> threads_;
};

struct Run {
    double mbPerSecond = 0;
    double cpuMsPerMb = 0;
    std::map<std::string, double> threadMsPerMb;
};

// An incomplete or zero-length run returns all zeros, which main's best-rate and lowest-CPU
// comparisons pass over. For example, 2 s and 1.5 CPU s give 104.9 MB/s and 7.15 CPU ms/MB.
Run summarise(const Meter::Result& r, bool complete) {
    Run run;
    if (!complete || r.seconds <= 0) return run;
    run.mbPerSecond = kMegabytes / r.seconds;
    run.cpuMsPerMb = r.cpuSeconds * 1e3 / kMegabytes;
    for (const auto& [name, seconds] : r.threads)
        run.threadMsPerMb[name] = seconds * 1e3 / kMegabytes;
    return run;
}

std::string threadsText(const Run& run) {
    std::vector<std::pair<double, std::string>> byCost;
    for (const auto& [name, ms] : run.threadMsPerMb) byCost.emplace_back(ms, name);
    // Sorting through reverse iterators orders the pairs by descending cost, with ties in
    // descending name order. Only the top five are printed.
    std::sort(byCost.rbegin(), byCost.rend());
    std::string text;
    for (size_t i = 0; i < byCost.size() && i < 5; ++i) {
        char part[96];
        // Each part is cut to fit the 96-byte buffer, so a very long thread name is truncated.
        std::snprintf(part, sizeof part, "%s%s %.2f", i ? ", " : "", byCost[i].second.c_str(),
                      byCost[i].first);
        text += part;
    }
    return text;
}

void writeFile(const QString& path) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The block holds 1 << 18 words, which is 1 MiB. Writing 200 MiB takes exactly 200 full
    // writes, and the min only matters if kSize is not a multiple of the block.
    std::vector<quint32> block(1 << 18);
    for (qint64 left = kSize; left > 0; left -= qint64(block.size() * 4)) {
        QRandomGenerator::global()->fillRange(block.data(), qsizetype(block.size()));
        f.write(reinterpret_cast<const char*>(block.data()),
                std::min<qint64>(left, qint64(block.size() * 4)));
    }
}

// Small timestamped messages on "input" every 10 ms while it lives; latencies go to `out`.
class InputProbe {
public:
    // queued: what "file" held queued when each probe was sent, in KiB.
    InputProbe(PeerPair& pair, std::vector<double>* out, std::vector<double>* queued = nullptr)
        : queued_(queued) {
        // With no output vector, the probe connects nothing and never starts its timer, so queued
        // goes unused.
        if (!out) return;
        clock_.start();
        QObject::connect(pair.host->messagesOn(SessionChannel::input), &PeerChannel::textMessage,
                         &tick_, [this, out](const QString& t) {
                             // The message carries the sender's reading of clock_ in milliseconds.
                             // The receiver subtracts it from the same clock_, so both ends use
                             // one clock.
                             out->push_back(double(clock_.nsecsElapsed()) / 1e6 - t.toDouble());
                         });
        QObject::connect(&tick_, &QTimer::timeout, [this, peer = pair.controller.get()] {
            // The queue sample is taken just before the probe is sent, so it shows what the probe
            // waits behind.
            if (queued_)
                queued_->push_back(double(peer->bufferedAmount(SessionChannel::file)) / 1024);
            peer->sendText(SessionChannel::input,
                           QString::number(double(clock_.nsecsElapsed()) / 1e6, 'f', 3));
        });
        tick_.start(10);
    }

private:
    QElapsedTimer clock_;
    QTimer tick_;
    std::vector<double>* queued_ = nullptr;
};

// One transfer, offer to the last byte on disk.
Run fileRun(const QString& source, std::vector<double>* input,
            std::vector<double>* queued = nullptr) {
    // Every run builds a fresh peer pair, services and temporary folder, so no state carries over
    // between runs.
    PeerPair pair;
    pair.connect();
    QTemporaryDir dir;
    FileTransferService sender(pair.controller.get(),
                               {dir.filePath("sp"), dir.filePath("sr"), dir.filePath("s.json")});
    FileTransferService receiver(pair.host.get(),
                                 {dir.filePath("p"), dir.filePath("r"), dir.filePath("r.json")});
    QObject::connect(&receiver, &FileTransferService::incomingOffer,
                     [](IncomingFileOffer* o) { o->accept(); });
    InputProbe probe(pair, input, queued);
    // The meter starts after connection setup and service creation, so only the transfer itself is
    // timed.
    const Meter meter;
    sender.sendFile(source, "big.bin");
    const QString target = dir.filePath("r/big.bin");
    // If the 300 s limit passes, the target is missing, its size reads as 0, and summarise returns
    // an all-zero Run.
    waitUntil([&] { return QFileInfo::exists(target); }, std::chrono::seconds(300));
    const auto used = meter.stop();
    return summarise(used, QFileInfo(target).size() == kSize);
}

QCoro::Task<> sendRaw(WebRtcPeer* peer, const QString& source, bool* done) {
    QFile f(source);
    f.open(QIODevice::ReadOnly);
    for (;;) {
        // 209,715,200 / 16,000 gives 13,107 full chunks and a last chunk of 3,200 bytes. After
        // that, read returns empty and the loop ends.
        const QByteArray chunk = f.read(16'000);
        if (chunk.isEmpty()) break;
        {
            auto drained = peer->waitForSendBuffer(SessionChannel::file);
            co_await std::move(drained);
        }
        peer->sendBinary(SessionChannel::file, chunk);
    }
    *done = true;
}

Run channelRun(const QString& source, std::vector<double>* input,
               std::vector<double>* queued = nullptr) {
    PeerPair pair;
    pair.connect();
    // The receiving side writes what arrives, as the transfer does.
    QTemporaryDir dir;
    QFile out(dir.filePath("raw"));
    // Unbuffered makes each arriving message go straight to the file, as the receiving side of the
    // transfer writes to disk.
    out.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    qint64 received = 0;
    QObject::connect(pair.host->messagesOn(SessionChannel::file), &PeerChannel::binaryMessage,
                     [&](const QByteArray& b) {
                         out.write(b);
                         received += b.size();
                     });
    bool done = false;
    InputProbe probe(pair, input, queued);
    const Meter meter;
    // task stays alive until return. The coroutine advances while waitUntil waits.
    auto task = sendRaw(pair.controller.get(), source, &done);
    waitUntil([&] { return received >= kSize; }, std::chrono::seconds(300));
    // The meter stops when the last byte arrives. Waiting for done afterwards keeps the sender's
    // wind-down out of the figures.
    const auto used = meter.stop();
    waitUntil([&] { return done; }, std::chrono::seconds(10));
    // Only an exact byte count counts as complete, so a short or overlong stream yields zeros.
    return summarise(used, received == kSize);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString source = dir.filePath("source.bin");
    writeFile(source);
    // Load is sampled once at start, after each round and after the probed runs, four samples in
    // all, and averaged at the end.
    std::vector<double> loads{bench::loadAverage()};
    Run file, channel;
    // 1e9 stands for "no complete run". It is printed as-is if no run of that kind ever completes.
    double fileCpu = 1e9, channelCpu = 1e9;
    // File and channel runs alternate within each round. The best rate and the lowest CPU are kept
    // separately, so they may come from different rounds.
    for (int round = 0; round < 2; ++round) {
        const Run f = fileRun(source, nullptr);
        const Run c = channelRun(source, nullptr);
        loads.push_back(bench::loadAverage());
        if (f.mbPerSecond > file.mbPerSecond) file = f;
        if (c.mbPerSecond > channel.mbPerSecond) channel = c;
        if (f.cpuMsPerMb > 0) fileCpu = std::min(fileCpu, f.cpuMsPerMb);
        if (c.cpuMsPerMb > 0) channelCpu = std::min(channelCpu, c.cpuMsPerMb);
        std::printf("  round %d (load %.1f): file %.1f MB/s %.2f CPU ms/MB [%s]\n", round + 1,
                    loads.back(), f.mbPerSecond, f.cpuMsPerMb, threadsText(f).c_str());
        std::printf("  round %d (load %.1f): channel %.1f MB/s %.2f CPU ms/MB [%s]\n", round + 1,
                    loads.back(), c.mbPerSecond, c.cpuMsPerMb, threadsText(c).c_str());
        std::fflush(stdout);
    }
    std::vector<double> input, channelInput, queued, channelQueued;
    // The probed runs are separate from the rounds, so probe traffic never affects the best rates.
    const Run probed = fileRun(source, &input, &queued);
    const Run channelProbed = channelRun(source, &channelInput, &channelQueued);
    std::printf(
        "  with input: file %.1f MB/s, input p50/p95/max %.1f/%.1f/%.1f ms, \"file\" "
        "queue p50/max %.0f/%.0f KiB\n",
        probed.mbPerSecond, percentile(input, 0.5), percentile(input, 0.95), percentile(input, 1.0),
        percentile(queued, 0.5), percentile(queued, 1.0));
    std::printf(
        "  with input: channel %.1f MB/s, input p50/p95/max %.1f/%.1f/%.1f ms, \"file\" "
        "queue p50/max %.0f/%.0f KiB\n",
        channelProbed.mbPerSecond, percentile(channelInput, 0.5), percentile(channelInput, 0.95),
        percentile(channelInput, 1.0), percentile(channelQueued, 0.5),
        percentile(channelQueued, 1.0));
    loads.push_back(bench::loadAverage());
    const double load = std::accumulate(loads.begin(), loads.end(), 0.0) / double(loads.size());
    std::printf("BENCH file_mb_per_s %.1f MB/s\n", file.mbPerSecond);
    std::printf("BENCH channel_mb_per_s %.1f MB/s\n", channel.mbPerSecond);
    // A value below 1 means the transfer moves bytes more slowly than the raw channel.
    std::printf("BENCH file_vs_channel %.2f x\n",
                channel.mbPerSecond > 0 ? file.mbPerSecond / channel.mbPerSecond : 0);
    std::printf("BENCH input_p95_during_transfer_ms %.1f ms\n", percentile(input, 0.95));
    std::printf("BENCH file_cpu_ms_per_mb %.2f ms/MB\n", fileCpu);
    std::printf("BENCH channel_cpu_ms_per_mb %.2f ms/MB\n", channelCpu);
    // This ratio is channel over file, the inverse of the rate ratio. A value below 1 means the
    // transfer spends more CPU per MB than the raw channel.
    std::printf("BENCH file_vs_channel_cpu %.2f x\n", fileCpu > 0 ? channelCpu / fileCpu : 0);
    std::printf("BENCH input_p50_during_transfer_ms %.1f ms\n", percentile(input, 0.5));
    std::printf("BENCH input_max_during_transfer_ms %.1f ms\n", percentile(input, 1.0));
    std::printf("BENCH input_p95_during_channel_ms %.1f ms\n", percentile(channelInput, 0.95));
    std::printf("BENCH load_average %.2f load\n", load);
    return 0;
}
