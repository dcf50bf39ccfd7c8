#pragma once

// One drawing event of the annotation channel, its JSON wire form, and the checks every event
// from the other device passes before anything draws it. Pure values: no peer, no timers.

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace quorvel {

// The order is the native overlay's type number (0 to 3).
enum class AnnotationEventType : int { start, point, end, clear };
// The order is the native overlay's shape number (0 to 2).
enum class AnnotationShape : int { arrow, circle, highlight };

struct AnnotationEvent {
    AnnotationEventType type = AnnotationEventType::start;
    QString strokeId;
    AnnotationShape shape = AnnotationShape::arrow;
    double x = 0;  // frame pixels of the host's shared monitor
    double y = 0;

    friend bool operator==(const AnnotationEvent&, const AnnotationEvent&) = default;

    // Longest stroke id a receiver accepts.
    static constexpr qsizetype kMaxStrokeIdLength = 100;
    // Coordinates beyond this are no pixel of any monitor; a receiver drops them so that nothing
    // downstream (float conversion, drawing bounds) ever meets a value that large.
    static constexpr double kMaxCoordinate = 1'000'000.0;
    // Points kept per stroke by everything that draws one; further points are ignored.
    static constexpr int kMaxStrokePoints = 20'000;

    // One JSON object: "type", "strokeId", "shape", "x", "y" in this order, x and y written as
    // floating-point numbers.
    QByteArray toJson() const;
    // None for anything but such an object with known names, a text id of at most
    // kMaxStrokeIdLength characters and finite coordinates within kMaxCoordinate (integers are
    // accepted as doubles).
    static std::optional<AnnotationEvent> fromJson(const QByteArray& text);

    // A new stroke id: microseconds since the Unix epoch, "-", a random 32-bit number.
    static QString newStrokeId();
};

QString annotationTypeName(AnnotationEventType type);
QString annotationShapeName(AnnotationShape shape);
std::optional<AnnotationEventType> annotationTypeFromName(const QString& name);
std::optional<AnnotationShape> annotationShapeFromName(const QString& name);

}  // namespace quorvel

Q_DECLARE_METATYPE(quorvel::AnnotationEvent)
