// One text message on the "control" channel as the recording permission reads it: whatever the
// peer sends, a message is either ignored or read into one of the three recording objects, and
// "allow"/"active" are true only for the JSON value true.
#include <QJsonDocument>
#include <QJsonObject>

#include "services/session_features/recording_message.h"
#include "support/records.h"

using namespace quorvel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const std::optional<RecordingMessage> message = readRecordingMessage(text);
    if (!message) return 0;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    FUZZ_CHECK(doc.isObject() && doc.object().value(QLatin1String("rec")).isString());
    const QJsonObject object = doc.object();
    if (const auto* response = std::get_if<RecordingResponse>(&*message))
        FUZZ_CHECK(response->allow == (object.value(QLatin1String("allow")) == QJsonValue(true)));
    if (const auto* state = std::get_if<RecordingState>(&*message))
        FUZZ_CHECK(state->active == (object.value(QLatin1String("active")) == QJsonValue(true)));
    // What this side would send back for it reads the same.
    FUZZ_CHECK(readRecordingMessage(writeRecordingMessage(*message)) == message);
    return 0;
}
