/*
 * Converts annotation events to and from their JSON wire text and maps the enums to their names.
 * toJson writes the object by hand in a fixed key order, escaping the stroke id through Qt's JSON
 * writer and formatting coordinates with floatingNumber. fromJson parses with QJsonDocument and
 * accepts an event only when every field passes its name lookup, the coordinate check and the id
 * length limit. The name tables are indexed by enum value, so their order must match the enums.
 */
#include "models/annotation_event.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QRandomGenerator>

#include <array>
#include <chrono>
#include <cmath>

namespace quorvel {

namespace {

// Indexed by AnnotationEventType's value, so the order here must stay start, point, end, clear.
constexpr std::array<const char*, 4> kTypeNames = {"start", "point", "end", "clear"};
constexpr std::array<const char*, 3> kShapeNames = {"arrow", "circle", "highlight"};

// The shortest text that reads back as the same double, always with a decimal point or an
// exponent so the number is a floating-point number on the wire ("12.0", not "12").
QByteArray floatingNumber(double value) {
    // Seventeen significant digits always read back as the same double; the shortest form replaces
    // it only when it round-trips too.
    QByteArray text = QByteArray::number(value, 'g', 17);
    const QByteArray shorter = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
    if (shorter.toDouble() == value) text = shorter;
    // Integral values get ".0": 12 gives "12" and then "12.0". Texts with an exponent, or the nan
    // and inf spellings, are left as they are.
    if (!text.contains('.') && !text.contains('e') && !text.contains('n') && !text.contains('i'))
        text += ".0";
    return text;
}

std::optional<double> coordinate(const QJsonValue& v) {
    // Strings, null and missing keys are refused here.
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // The bound is inclusive: 1000000.0 passes, 1000000.5 is refused.
    if (!std::isfinite(d) || std::fabs(d) > AnnotationEvent::kMaxCoordinate) return std::nullopt;
    return d;
}

}  // namespace

QString annotationTypeName(AnnotationEventType type) {
    // No range check: the caller must pass one of the four enum values.
    return QString::fromLatin1(kTypeNames[static_cast<size_t>(type)]);
}

QString annotationShapeName(AnnotationShape shape) {
    return QString::fromLatin1(kShapeNames[static_cast<size_t>(shape)]);
}

std::optional<AnnotationEventType> annotationTypeFromName(const QString& name) {
    for (size_t i = 0; i < kTypeNames.size(); ++i)
        if (name == QLatin1String(kTypeNames[i])) return static_cast<AnnotationEventType>(i);
    return std::nullopt;
}

std::optional<AnnotationShape> annotationShapeFromName(const QString& name) {
    for (size_t i = 0; i < kShapeNames.size(); ++i)
        if (name == QLatin1String(kShapeNames[i])) return static_cast<AnnotationShape>(i);
    return std::nullopt;
}

QByteArray AnnotationEvent::toJson() const {
    // Written by hand: QJsonDocument would write 12.0 as 12 and does not promise key order.
    QByteArray out = "{\"type\":\"" + annotationTypeName(type).toLatin1() + "\",\"strokeId\":";
    // The id goes through the JSON writer so any character is escaped properly.
    const QByteArray idArray = QJsonDocument(QJsonArray{strokeId}).toJson(QJsonDocument::Compact);
    // A one-element array prints as ["id"]; dropping its first and last byte leaves the quoted,
    // escaped string.
    out += idArray.mid(1, idArray.size() - 2);
    out += ",\"shape\":\"" + annotationShapeName(shape).toLatin1() + "\",\"x\":";
    // JSON has no spelling for NaN or infinity, so non-finite coordinates go out as 0.0 and the
    // text stays parseable.
    out += floatingNumber(std::isfinite(x) ? x : 0.0);
    out += ",\"y\":";
    out += floatingNumber(std::isfinite(y) ? y : 0.0);
    out += '}';
    return out;
}

std::optional<AnnotationEvent> AnnotationEvent::fromJson(const QByteArray& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue type = o.value(QLatin1String("type"));
    const QJsonValue id = o.value(QLatin1String("strokeId"));
    const QJsonValue shape = o.value(QLatin1String("shape"));
    if (!type.isString() || !id.isString() || !shape.isString()) return std::nullopt;
    const auto t = annotationTypeFromName(type.toString());
    const auto s = annotationShapeFromName(shape.toString());
    const auto x = coordinate(o.value(QLatin1String("x")));
    const auto y = coordinate(o.value(QLatin1String("y")));
    if (!t || !s || !x || !y) return std::nullopt;
    const QString strokeId = id.toString();
    // Length counts UTF-16 code units, so a 101-unit id is refused.
    if (strokeId.size() > kMaxStrokeIdLength) return std::nullopt;
    return AnnotationEvent{*t, strokeId, *s, *x, *y};
}

QString AnnotationEvent::newStrokeId() {
    // The random part makes a clash between ids made in the same microsecond unlikely.
    const qint64 micros = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    return QString::number(micros) + QLatin1Char('-') +
           QString::number(QRandomGenerator::global()->generate());
}

}  // namespace quorvel
