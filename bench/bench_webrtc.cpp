// Two WebRtcPeers (host and controller) in one process over loopback, as in a session:
//   channels_open_ms    offer to all eight channels open on both sides (median of 7)
//   reliable_mb_per_s   "video", 16,000-byte messages, waitForSendBuffer before each, audio
//                       transceiver present (as every session has it)
//   fast_latency_ms     one-way latency of small messages on "fast" (median; p95 beside it)
// and the CPU time of each thread kind during the throughput run, and the 1-minute load average.

#include "process_cpu.h"
#include "services/webrtc/test_hooks.h"
#include "webrtc_test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

using namespace quorvel;
using namespace quorvel::testing;

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// CPU seconds per thread name of this process (threads of the same name added up).
std::map<std::string, double> cpuByThread() {
    std::map<std::string, double> seconds;
    for (const bench::ThreadCpu& t : bench::threadsCpu(getpid())) seconds[t.name] += t.seconds;
    return seconds;
}

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

struct Sender {
    qint64 sent = 0;
    bool finished = false;
    std::string error;
};

QCoro::Task<> sendFor(WebRtcPeer* peer, SessionChannel channel, int size, qint64 total,
                      std::shared_ptr<Sender> state) {
    const QByteArray payload(size, 'v');
    try {
        while (state->sent < total) {
            co_await peer->waitForSendBuffer(channel);
            peer->sendBinary(channel, payload);
            state->sent += size;
        }
    } catch (const std::exception& e) {
        state->error = e.what();
    }
    state->finished = true;
}

double channelsOpenMs() {
    std::vector<double> samples, offer, answer, connected;
    for (int i = 0; i < 7; ++i) {
        PeerPair pair;
        QElapsedTimer t;
        t.start();
        const auto ms = [&] { return static_cast<double>(t.nsecsElapsed()) / 1e6; };
        bool isConnected = false;
        QObject::connect(pair.host.get(), &WebRtcPeer::connectionStateChanged, pair.host.get(),
                         [&](WebRtcPeer::ConnectionState s) {
                             if (s == WebRtcPeer::ConnectionState::connected && !isConnected) {
                                 isConnected = true;
                                 connected.push_back(ms());
                             }
                         });
        QObject::connect(pair.host.get(), &WebRtcPeer::localCandidate, pair.host.get(), [&] {
            if (offer.size() == static_cast<size_t>(i)) offer.push_back(ms());
        });
        QObject::connect(pair.controller.get(), &WebRtcPeer::localCandidate, pair.controller.get(),
                         [&] {
                             if (answer.size() == static_cast<size_t>(i)) answer.push_back(ms());
                         });
        pair.connect();
        samples.push_back(ms());
    }
    std::printf("  open samples:");
    for (double v : samples) std::printf(" %.0f", v);
    std::printf(" ms\n");
    std::printf(
        "  open: first host candidate %.1f ms, first controller candidate %.1f ms, "
        "connected %.1f ms, all channels open %.1f ms (medians)\n",
        median(offer), median(answer), median(connected), median(samples));
    return median(samples);
}

// One timed run of bulk sending on "video"; prints the rate and the CPU per thread kind.
double throughput(bool withAudio, bool measureLatency) {
    PeerPair pair;
    webrtc_internal::setOfferAudioForTest(*pair.host, withAudio);
    qint64 received = 0;
    auto* video = pair.controller->messagesOn(SessionChannel::video);
    QObject::connect(video, &PeerChannel::binaryMessage, video,
                     [&](const QByteArray& b) { received += b.size(); });
    pair.connect();

    // Warm-up, then a timed run of 160 MiB or 10 s, whichever ends first.
    constexpr qint64 kTotal = 160LL << 20;
    auto sender = std::make_shared<Sender>();
    auto task = sendFor(pair.host.get(), SessionChannel::video, 16'000, kTotal, sender);
    waitUntil([&] { return received >= (8 << 20); }, std::chrono::seconds(20));
    const qint64 startBytes = received;
    const auto cpuBefore = cpuByThread();
    QElapsedTimer t;
    t.start();
    waitUntil([&] { return received >= kTotal || !sender->error.empty(); },
              std::chrono::seconds(10));
    const double seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    const auto cpuAfter = cpuByThread();
    const double mbPerS = static_cast<double>(received - startBytes) / 1e6 / seconds;
    std::printf("  %s audio transceiver: %.1f MB/s\n", withAudio ? "with" : "without", mbPerS);
    for (const auto& [name, after] : cpuAfter) {
        const double before = cpuBefore.count(name) ? cpuBefore.at(name) : 0;
        const double pct = 100.0 * (after - before) / seconds;
        if (pct >= 1.0) std::printf("  cpu %-16s %5.0f %% of a core\n", name.c_str(), pct);
    }
    std::fflush(stdout);
    // Let the sender finish before the peers go.
    pair.host->sendText(SessionChannel::control, QStringLiteral("x"));
    sender->sent = kTotal;
    waitUntil([&] { return sender->finished; }, std::chrono::seconds(20));
    if (!measureLatency) return mbPerS;

    // Latency on "fast": idle link, one small message every 5 ms with its send time.
    std::vector<double> latencies;
    auto* fast = pair.controller->messagesOn(SessionChannel::fast);
    QObject::connect(fast, &PeerChannel::textMessage, fast, [&](const QString& text) {
        latencies.push_back(static_cast<double>(nowNs() - text.toLongLong()) / 1e6);
    });
    for (int i = 0; i < 400; ++i) {
        pair.host->sendText(SessionChannel::fast, QString::number(nowNs()));
        const qint64 until = nowNs() + 5'000'000;
        waitUntil([&] { return nowNs() >= until; }, std::chrono::milliseconds(50));
    }
    waitUntil([&] { return latencies.size() >= 400; }, std::chrono::seconds(5));
    std::printf("BENCH fast_latency_ms %.2f ms\n", median(latencies));
    std::printf("BENCH fast_latency_p95_ms %.2f ms\n", percentile(latencies, 0.95));
    std::printf("  fast: %zu of 400 messages arrived\n", latencies.size());
    return mbPerS;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // No sound server is needed: the audio transceiver is negotiated either way.
    std::printf("BENCH channels_open_ms %.1f ms\n", channelsOpenMs());
    std::fflush(stdout);
    // Alternately with and without the audio transceiver: this machine is shared and noisy.
    const double withAudio = throughput(true, false);
    const double withoutAudio = throughput(false, false);
    const double withAudio2 = throughput(true, true);
    std::printf("BENCH reliable_mb_per_s %.1f MB/s\n", (withAudio + withAudio2) / 2);
    std::printf("BENCH reliable_no_audio_ratio %.2f x\n",
                withoutAudio / ((withAudio + withAudio2) / 2));
    std::printf("BENCH load_average %.2f load\n", bench::loadAverage());
    return 0;
}
