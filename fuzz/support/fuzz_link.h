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
    void sendText(const QString& label, const QString& text) override {
        texts << qMakePair(label, text);
    }
    void sendBinary(const QString& label, const QByteArray& bytes) override {
        binaries << qMakePair(label, bytes);
    }
    quint64 bufferedAmount(const QString&) const override { return 0; }
    void watchOpen(const QString& label) override { Q_EMIT channelOpened(label); }

    void receiveText(const QString& label, const QString& text) { Q_EMIT textMessage(label, text); }
    void receiveBinary(const QString& label, const QByteArray& bytes) {
        Q_EMIT binaryMessage(label, bytes);
    }

    QList<QPair<QString, QString>> texts;
    QList<QPair<QString, QByteArray>> binaries;
};

}  // namespace quorvel::fuzz
