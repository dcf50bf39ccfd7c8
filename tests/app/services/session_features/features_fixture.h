/*
 * Test helpers for the session feature tests: a loopback peer pair that is already connected, a
 * recorder of what one peer's channel delivers, and random files with their SHA-256 so a transfer
 * can be checked byte for byte. A ChannelLog sees only traffic that arrives after it is built,
 * because it only hooks the channel's signals from then on. Its context object owns those
 * connections, so destroying the log disconnects the lambdas that capture it.
 */
#pragma once

// Two real peers connected over loopback, and helpers to watch one channel of a peer.

#include <QByteArray>
#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "../webrtc/webrtc_test_support.h"
#include "services/webrtc/webrtc_peer.h"

namespace quorvel::testing {

// Everything a peer receives on one channel, in order.
struct ChannelLog {
    // Hooks the channel's text and binary signals; each message is appended in arrival order.
    ChannelLog(WebRtcPeer& peer, SessionChannel channel) {
        PeerChannel* c = peer.messagesOn(channel);
        QObject::connect(c, &PeerChannel::textMessage, &context,
                         [this](const QString& t) { texts.push_back(t); });
        QObject::connect(c, &PeerChannel::binaryMessage, &context,
                         [this](const QByteArray& b) {
                             binaries.push_back(b);
                             binaryBytes += b.size();
                         });
    }
    // Receiver object of both connections; when the log is destroyed, this is destroyed with it
    // and the lambdas holding this are disconnected.
    QObject context;
    std::vector<QString> texts;
    std::vector<QByteArray> binaries;
    // Running total of binary payload sizes: messages of 10 and 6 bytes give 16.
    qint64 binaryBytes = 0;
};

inline std::unique_ptr<PeerPair> connectedPair() {
    auto pair = std::make_unique<PeerPair>();
    pair->connect();
    return pair;
}

// A file of random bytes; answers its SHA-256.
inline QByteArray writeRandomFile(const QString& path, qint64 size) {
    QFile f(path);
    // A path that cannot be opened returns an empty byte array instead of a digest.
    if (!f.open(QIODevice::WriteOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // 262,144 quint32 words of 4 bytes each make 1,048,576 bytes per block.
    std::vector<quint32> block(1 << 18);  // 1 MiB
    qint64 left = size;
    while (left > 0) {
        QRandomGenerator::global()->fillRange(block.data(), qsizetype(block.size()));
        // The last block is cut to what is left: for 2.5 MiB the loop writes 1 MiB, then 1 MiB,
        // then 0.5 MiB.
        const qint64 n = std::min<qint64>(left, qint64(block.size() * 4));
        f.write(reinterpret_cast<const char*>(block.data()), n);
        // Only the n bytes actually written are hashed, so the digest matches the file even when
        // the last block is partial.
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(block.data()), n));
        left -= n;
    }
    return hash.result();
}

inline QByteArray sha256Of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The hash reads the whole file straight from the open device.
    hash.addData(&f);
    return hash.result();
}

}  // namespace quorvel::testing
