// What a test's peer in a process of its own shares with the others: JSON lines out on stdout
// and in from stdin, and the remote candidates that arrive before the remote description held
// back until it is set.
//
// Threads: the application's thread only.
#pragma once

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <QCoro/QCoroTask>

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "services/webrtc/webrtc_peer.h"

namespace quorvel::test {

// One object, compact, as one line on stdout.
inline void emitLine(const QJsonObject& object) {
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

// Hands every line of stdin to `handle` as a JSON object; the application quits when stdin
// closes (the test went away).
class StdinJsonLines {
public:
    explicit StdinJsonLines(std::function<void(QJsonObject)> handle)
        : handle_(std::move(handle)), notifier_(STDIN_FILENO, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { read(); });
    }

private:
    void read() {
        char buffer[65536];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        pending_.append(buffer, n);
        for (qsizetype end; (end = pending_.indexOf('\n')) >= 0;) {
            const QByteArray line = pending_.left(end);
            pending_.remove(0, end + 1);
            handle_(QJsonDocument::fromJson(line).object());
        }
    }

    std::function<void(QJsonObject)> handle_;
    QSocketNotifier notifier_;
    QByteArray pending_;
};

// Remote candidates for `peer`: added at once after remoteReady(), held until then.
class RemoteCandidates {
public:
    explicit RemoteCandidates(WebRtcPeer& peer) : peer_(peer) {}

    void add(const QJsonObject& candidate) {
        if (remoteSet_)
            addNow(candidate);
        else
            early_.push_back(candidate);
    }
    // The remote description is set: what was held is added.
    void remoteReady() {
        remoteSet_ = true;
        for (const auto& c : early_) addNow(c);
        early_.clear();
    }

private:
    QCoro::Task<> addNow(QJsonObject candidate) {
        try {
            co_await peer_.addRemoteIceCandidate(candidate);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "child: candidate refused: %s\n", e.what());
        }
    }

    WebRtcPeer& peer_;
    bool remoteSet_ = false;
    std::vector<QJsonObject> early_;
};

}  // namespace quorvel::test
