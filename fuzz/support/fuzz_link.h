// A media link whose messages come from the fuzzer input and whose sends are kept for checks.
#pragma once

#include "services/screen/media_link.h"

#include <QList>
#include <QPair>

namespace quorvel::fuzz {

class FuzzLink : public MediaLink {
    Q_OBJECT
public:
    using MediaLink::MediaLink;
    // Each send is appended in order and kept until a target clears the list, as the bandwidth
    // target does before every record.
    void sendText(SessionChannel channel, const QString& text) override {
        texts << qMakePair(channel, text);
    }
    void sendBinary(SessionChannel channel, const QByteArray& bytes) override {
        binaries << qMakePair(channel, bytes);
    }
    quint64 bufferedAmount(SessionChannel) const override { return 0; }
    // Reports the channel open at once, inside the call, so code waiting for it goes on without an
    // event loop.
    void watchOpen(SessionChannel channel) override { Q_EMIT channelOpened(channel); }

    // Replays a message as if the peer sent it; answers from the slots it triggers land in texts
    // for the checks that follow.
    void receiveText(SessionChannel channel, const QString& text) {
        Q_EMIT textMessage(channel, text);
    }
    void receiveBinary(SessionChannel channel, const QByteArray& bytes) {
        Q_EMIT binaryMessage(channel, bytes);
    }

    QList<QPair<SessionChannel, QString>> texts;
    QList<QPair<SessionChannel, QByteArray>> binaries;
};

}  // namespace quorvel::fuzz
