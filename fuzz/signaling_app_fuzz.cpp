// One text frame from the signaling server, read the way the app's signaling client reads it.
#include <QJsonDocument>

#include "models/contact_card.h"
#include "models/errors.h"
#include "models/signaling_message.h"
#include "support/records.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return 0;
    SignalingMessage message;
    try {
        message = SignalingMessage::fromJson(doc.object());
    } catch (const ArgumentError&) {
        return 0;
    }
    // What the app reads it can also write: the text it would send parses back to the same value.
    const QByteArray written = message.toJsonText();
    const QJsonDocument again = QJsonDocument::fromJson(written, &error);
    FUZZ_CHECK(error.error == QJsonParseError::NoError && again.isObject());
    FUZZ_CHECK(SignalingMessage::fromJson(again.object()) == message);
    (void)message.toString();
    if (message.card) {
        if (const auto card = ContactCard::fromCard(*message.card)) {
            FUZZ_CHECK(card->code.size() == 9);
            FUZZ_CHECK(!card->name.isEmpty());
        }
    }
    return 0;
}
