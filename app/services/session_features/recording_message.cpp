/*
 * Parses and writes the JSON recording messages of the control channel. readRecordingMessage
 * accepts only an object whose "rec" is a string, then picks one of the three variant alternatives
 * from that string. writeRecordingMessage builds the text by hand, choosing the template from the
 * variant's alternative.
 */
#include "services/session_features/recording_message.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace quorvel {
namespace {

constexpr auto kRec = "rec";
constexpr auto kRequest = "request";
constexpr auto kResponse = "response";
constexpr auto kState = "state";
constexpr auto kAllow = "allow";
constexpr auto kActive = "active";

bool isTrue(const QJsonObject& object, const char* key) {
    // A missing key gives an undefined value, which is not a bool, so the answer is false.
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isBool() && value.toBool();
}

}  // namespace

std::optional<RecordingMessage> readRecordingMessage(const QString& text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    // Invalid JSON, arrays and bare values all end here as none.
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject object = doc.object();
    const QJsonValue rec = object.value(QLatin1String(kRec));
    // A "rec" that is not a string, such as a number, is treated like a missing one.
    if (!rec.isString()) return std::nullopt;
    const QString kind = rec.toString();
    // Any other keys on a request are ignored.
    if (kind == QLatin1String(kRequest)) return RecordingRequest{};
    if (kind == QLatin1String(kResponse)) return RecordingResponse{isTrue(object, kAllow)};
    if (kind == QLatin1String(kState)) return RecordingState{isTrue(object, kActive)};
    return std::nullopt;
}

QString writeRecordingMessage(const RecordingMessage& message) {
    // Written by hand to keep the key order ("rec" first) that QJsonObject would sort away.
    const auto boolText = [](bool b) {
        return b ? QStringLiteral("true") : QStringLiteral("false");
    };
    if (std::holds_alternative<RecordingRequest>(message))
        return QStringLiteral("{\"rec\":\"request\"}");
    if (const auto* response = std::get_if<RecordingResponse>(&message))
        return QStringLiteral("{\"rec\":\"response\",\"allow\":%1}").arg(boolText(response->allow));
    // Cannot throw: the variant has three alternatives and the other two returned above.
    const auto& state = std::get<RecordingState>(message);
    return QStringLiteral("{\"rec\":\"state\",\"active\":%1}").arg(boolText(state.active));
}

}  // namespace quorvel
