// File transfer between two WebRtcPeers in one process over loopback:
//   file_mb_per_s                 200 MiB file, offer to the last byte on disk
//   channel_mb_per_s              the same bytes as raw 16,000-byte messages on "file", each
//                                 after waitForSendBuffer (what the transfer itself does)
//   file_vs_channel               the ratio: what the transfer costs beyond the channel
//   input_p95_during_transfer_ms  a small message on "input" every 10 ms while a transfer
//                                 runs, send to arrival, 95th percentile
// The two rates alternate (file, channel, file, channel) and the best of each is printed.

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

#include <algorithm>
#include <cstdio>
#include <vector>

#include "services/session_features/file_transfer_service.h"

using namespace quorvel;
using namespace quorvel::testing;

namespace {

constexpr qint64 kSize = 200ll << 20;

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

void writeFile(const QString& path) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    std::vector<quint32> block(1 << 18);
    for (qint64 left = kSize; left > 0; left -= qint64(block.size() * 4)) {
        QRandomGenerator::global()->fillRange(block.data(), qsizetype(block.size()));
        f.write(reinterpret_cast<const char*>(block.data()),
                std::min<qint64>(left, qint64(block.size() * 4)));
    }
}

// One transfer; answers MB/s and fills `input` with latencies when asked to.
double fileRun(const QString& source, std::vector<double>* input) {
    PeerPair pair;
    pair.connect();
    QTemporaryDir dir;
    FileTransferService sender(pair.controller.get(),
                               {dir.filePath("sp"), dir.filePath("sr"), dir.filePath("s.json")});
    FileTransferService receiver(pair.host.get(),
                                 {dir.filePath("p"), dir.filePath("r"), dir.filePath("r.json")});
    QObject::connect(&receiver, &FileTransferService::incomingOffer,
                     [](IncomingFileOffer* o) { o->accept(); });
    QElapsedTimer clock;
    QTimer tick;
    QObject::connect(pair.host->messagesOn(SessionChannel::input), &PeerChannel::textMessage,
                     [&](const QString& t) {
                         if (input)
                             input->push_back(double(clock.nsecsElapsed()) / 1e6 - t.toDouble());
                     });
    QObject::connect(&tick, &QTimer::timeout, [&] {
        pair.controller->sendText(SessionChannel::input,
                                  QString::number(double(clock.nsecsElapsed()) / 1e6, 'f', 3));
    });
    clock.start();
    if (input) tick.start(10);
    sender.sendFile(source, "big.bin");
    const QString target = dir.filePath("r/big.bin");
    waitUntil([&] { return QFileInfo::exists(target); }, std::chrono::seconds(120));
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    tick.stop();
    return QFileInfo(target).size() == kSize ? double(kSize) / 1e6 / seconds : 0;
}

QCoro::Task<> sendRaw(WebRtcPeer* peer, const QString& source, bool* done) {
    QFile f(source);
    f.open(QIODevice::ReadOnly);
    for (;;) {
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

double channelRun(const QString& source) {
    PeerPair pair;
    pair.connect();
    // The receiving side writes what arrives, as the transfer does.
    QTemporaryDir dir;
    QFile out(dir.filePath("raw"));
    out.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    qint64 received = 0;
    QObject::connect(pair.host->messagesOn(SessionChannel::file), &PeerChannel::binaryMessage,
                     [&](const QByteArray& b) {
                         out.write(b);
                         received += b.size();
                     });
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    auto task = sendRaw(pair.controller.get(), source, &done);
    waitUntil([&] { return received >= kSize; }, std::chrono::seconds(120));
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    waitUntil([&] { return done; }, std::chrono::seconds(10));
    return received == kSize ? double(kSize) / 1e6 / seconds : 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString source = dir.filePath("source.bin");
    writeFile(source);
    double file = 0, channel = 0;
    for (int round = 0; round < 2; ++round) {
        file = std::max(file, fileRun(source, nullptr));
        channel = std::max(channel, channelRun(source));
        std::printf("  round %d: file %.1f MB/s, channel %.1f MB/s\n", round + 1, file, channel);
        std::fflush(stdout);
    }
    std::vector<double> input;
    fileRun(source, &input);
    std::printf("BENCH file_mb_per_s %.1f MB/s\n", file);
    std::printf("BENCH channel_mb_per_s %.1f MB/s\n", channel);
    std::printf("BENCH file_vs_channel %.2f x\n", channel > 0 ? file / channel : 0);
    std::printf("BENCH input_p95_during_transfer_ms %.1f ms\n", percentile(input, 0.95));
    return 0;
}
