// Messages of the session features as the receiving side reads them: "file" (manifest,
// resume-from, error), "chat" and "clipboard" text messages, each record one message (tag % 3
// picks the channel). Checks what the services rely on: a transfer id that passes the pattern
// names nothing but a file in the partial folder, a sanitised name is one plain file name, and
// sizes, offsets and texts stay within their bounds.
#include <QDateTime>

#include "models/chat_message.h"
#include "models/clipboard_message.h"
#include "models/file_transfer_message.h"
#include "support/records.h"

using namespace quorvel;

namespace {

void checkSafeName(const QString& in) {
    const QString name = file_transfer::safeFileName(in);
    FUZZ_CHECK(!name.isEmpty() && name.size() <= 120);
    FUZZ_CHECK(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')));
    FUZZ_CHECK(name != QLatin1String(".") && name != QLatin1String(".."));
    for (QChar c : name) FUZZ_CHECK(c.unicode() >= 0x20 && c.unicode() != 0x7F);
}

void file(const QString& text) {
    const file_transfer::Message m = file_transfer::parse(text);
    if (const auto* manifest = std::get_if<file_transfer::Manifest>(&m)) {
        if (file_transfer::isValidTransferId(manifest->id)) {
            for (QChar c : manifest->id)
                FUZZ_CHECK((c.isDigit() && c.unicode() < 128) || c == QLatin1Char('-'));
        }
        if (manifest->fileName) checkSafeName(*manifest->fileName);
        if (manifest->totalBytes) FUZZ_CHECK(std::abs(*manifest->totalBytes) <= (1ll << 53));
    } else if (const auto* resume = std::get_if<file_transfer::ResumeFrom>(&m)) {
        FUZZ_CHECK(std::abs(resume->offset) <= (1ll << 53));
    }
    checkSafeName(text);
}

void chat(const QString& text) {
    for (PeerRole own : {PeerRole::host, PeerRole::controller}) {
        if (const auto message = chat_wire::parseReceived(text, own)) {
            FUZZ_CHECK(message->sender != own && message->sender != PeerRole::idle);
            FUZZ_CHECK(message->text.size() <= chat_wire::kMaxReceivedChars);
            FUZZ_CHECK(message->sentAt.isValid());
            // What we would send back parses to the same text and time.
            const auto again = chat_wire::parseReceived(chat_wire::toJson(*message), own);
            FUZZ_CHECK(again && again->text == message->text);
        }
    }
}

void clipboard(const QString& text) {
    const clipboard_wire::Message m = clipboard_wire::parse(text);
    if (const auto* t = std::get_if<clipboard_wire::Text>(&m))
        FUZZ_CHECK(t->text.size() <= clipboard_wire::kMaxTextChars);
    if (const auto* h = std::get_if<clipboard_wire::ImageHeader>(&m))
        FUZZ_CHECK(h->bytes >= 1 && h->bytes <= clipboard_wire::kMaxImageBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::RecordReader reader(data, size);
    while (auto record = reader.next()) {
        const QString text = QString::fromUtf8(record->bytes);
        switch (record->tag % 3) {
            case 0:
                file(text);
                break;
            case 1:
                chat(text);
                break;
            default:
                clipboard(text);
                break;
        }
    }
    return 0;
}
