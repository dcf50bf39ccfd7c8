// The messages of the "video" channel as they arrive: chunk headers (text) and chunks (binary)
// in any order, reassembled the way the viewer does. A payload that completes must be exactly the
// bytes sent since the header that started it, as many as it announced.
#include <QJsonDocument>
#include <QJsonObject>

#include "services/screen/chunking.h"
#include "support/records.h"

using namespace quorvel;
using namespace quorvel::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ChunkedReceiver receiver;
    RecordReader reader(data, size);
    qint64 announced = 0;
    QByteArray sent;  // chunks since the header
    while (const std::optional<Record> record = reader.next()) {
        if (record->tag & 1) {
            const bool wasPending = receiver.pending();
            sent += record->bytes;
            const std::optional<QByteArray> payload = receiver.feedBinary(record->bytes);
            if (!wasPending) {
                FUZZ_CHECK(!payload);
                continue;
            }
            if (payload) {
                FUZZ_CHECK(payload->size() == announced);
                FUZZ_CHECK(*payload == sent.left(announced));
                FUZZ_CHECK(!receiver.pending());
            } else {
                FUZZ_CHECK(sent.size() < announced);
            }
        } else {
            const QString text = QString::fromUtf8(record->bytes);
            const QJsonObject header = QJsonDocument::fromJson(text.toUtf8()).object();
            const bool isHeader = header.contains(QLatin1String("totalBytes"));
            const bool wasPending = receiver.pending();
            const std::optional<QByteArray> payload = receiver.feedText(text);
            if (payload) FUZZ_CHECK(payload->isEmpty());
            if (!isHeader) {
                // Other text (a keyframe request, garbage) leaves a payload in progress alone.
                FUZZ_CHECK(!payload && receiver.pending() == wasPending);
                continue;
            }
            sent.clear();
            if (receiver.pending()) {
                announced = qint64(header.value(QLatin1String("totalBytes")).toDouble());
                FUZZ_CHECK(announced > 0 && announced <= ChunkedReceiver::kMaxPayload);
            }
        }
    }
    return 0;
}
