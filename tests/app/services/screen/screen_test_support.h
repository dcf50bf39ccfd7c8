/*
 * FakeLink keeps every send as a Sent entry in order and throws once open is cleared, so a test
 * can check both what went out and how its caller meets a closed link; text reaches the code under
 * test only through deliverText. ManualClock hands out its now field through a lambda, so the code
 * under test reads whatever value the test last assigned. The JPEG helpers encode in memory,
 * giving payloads without touching the file system.
 */
#pragma once

// A scripted media link (records what is sent, delivers what the test feeds), a clock the test
// moves by hand, JPEG makers, and an event-loop wait with a deadline.

#include "services/screen/media_link.h"
#include "support/wait_until.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTimer>

#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

namespace quorvel::screen_test {

struct Sent {
    SessionChannel channel;
    bool binary = false;
    QString text;
    QByteArray bytes;
};

class FakeLink : public MediaLink {
public:
    std::vector<Sent> sent;
    // Per-channel backlog that the test sets by hand; any channel never set reports 0 from
    // bufferedAmount.
    std::map<SessionChannel, quint64> buffered;
    bool open = true;

    void sendText(SessionChannel channel, const QString& text) override {
        // With open cleared, every send throws and nothing is recorded, so sent only ever holds
        // messages that were accepted.
        if (!open) throw std::runtime_error("not open");
        sent.push_back({channel, false, text, {}});
    }
    void sendBinary(SessionChannel channel, const QByteArray& bytes) override {
        if (!open) throw std::runtime_error("not open");
        sent.push_back({channel, true, {}, bytes});
    }
    quint64 bufferedAmount(SessionChannel channel) const override {
        auto it = buffered.find(channel);
        return it == buffered.end() ? 0 : it->second;
    }
    // Answers at once, and only while open is true; nothing here emits channelOpened later, so a
    // channel watched while closed never reports open.
    void watchOpen(SessionChannel channel) override {
        if (open) Q_EMIT channelOpened(channel);
    }
    // Returns only the text sends on that channel, in send order; binary sends are skipped.
    std::vector<QString> textsOn(SessionChannel channel) const {
        std::vector<QString> out;
        for (const auto& s : sent)
            if (!s.binary && s.channel == channel) out.push_back(s.text);
        return out;
    }
    void deliverText(SessionChannel channel, const QString& text) {
        Q_EMIT textMessage(channel, text);
    }
};

struct ManualClock {
    qint64 now = 1'000'000;
    std::function<qint64()> fn() {
        // The lambda captures this, so the ManualClock must outlive whatever keeps the function;
        // each call reads the current value of now.
        return [this] { return now; };
    }
};

inline QByteArray jpegOf(const QImage& image, int quality = 95) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    // Encodes through a QBuffer that writes into out, so the JPEG bytes end up in the returned
    // array.
    image.save(&buffer, "JPG", quality);
    return out;
}

inline QByteArray solidJpeg(int w, int h, QColor color) {
    // RGB32 keeps no alpha, so any alpha in the colour is dropped before encoding.
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    return jpegOf(image);
}

using quorvel::test::waitUntil;

}  // namespace quorvel::screen_test
