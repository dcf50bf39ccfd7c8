// Turns the pointer over the host's picture into remote input for the host, by the access mode
// of the session: nothing in View Only, guide positions (plus a left press per pointer-down) in
// Guide, and mouse events in Full Control with de-duplicated moves and a remembered button.
//
// The session screen's picture reports every pointer event in local coordinates of the drawn
// picture rectangle; the mapper converts them to frame pixels and hands the result to its sink
// (by default the session controller's send operations). While an annotation tool is chosen the
// reports draw instead (the annotation feature's pointer path).
//
// Threads: the UI thread only.
#pragma once

#include <qqmlintegration.h>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QSize>
#include <QSizeF>
#include <functional>
#include <optional>

#include "models/remote_input_event.h"
#include "models/session_state.h"

namespace quorvel {

class AnnotationFeature;
class SessionController;

class SessionInputMapper : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by the session screen model")

public:
    // Upper case: QML reads enum keys only when they start with a capital.
    enum class PointerKind { Down, Move, Up, Cancel, Hover, Scroll, Other };
    Q_ENUM(PointerKind)
    enum class PointerDevice { Mouse, Touch, Pen };
    Q_ENUM(PointerDevice)

    // Where the mapped input goes, synchronously: pointer events, guide positions, and the
    // text of the type-text dialog.
    struct Sink {
        std::function<void(const RemoteInputEvent&)> send;
        std::function<void(int x, int y)> guide;
        std::function<void(const QString& text)> text;
    };

    // Mouse button bits as the pointer reports them (Qt's values).
    static constexpr int kSecondaryButton = 2;
    static constexpr int kMiddleButton = 4;
    // A wheel notch (120 units) counts as this many logical pixels of scroll, so one notch here
    // is one notch on the host.
    static constexpr double kPixelsPerNotch = 100.0;

    explicit SessionInputMapper(QObject* parent = nullptr);

    void setSink(Sink sink) { sink_ = std::move(sink); }
    // Sends through this controller (none: nothing is sent).
    void setController(SessionController* controller);

    // While this feature has a tool chosen, every pointer report draws with it instead of
    // taking the access-mode path, in any mode (View Only too); nothing reaches remote input.
    void setAnnotation(AnnotationFeature* feature);

    // None stands for "no mode yet" and sends nothing, like View Only.
    void setMode(std::optional<AccessMode> mode) { mode_ = mode; }
    std::optional<AccessMode> mode() const { return mode_; }

    // A local position inside a W x H rectangle showing a w x h frame, as frame pixels: clamped
    // to the rectangle, scaled, clamped to the frame and rounded down. None for empty sizes.
    static std::optional<QPoint> toFramePixel(QPointF local, QSizeF rect, QSize frame);
    // The remote wheel delta of a vertical scroll of dy logical pixels (negative = up).
    static int wheelDelta(double dy);
    // The vertical scroll in logical pixels (negative = up) of a wheel event as Qt reports it:
    // the angle in eighths of a degree, or pixels for high-resolution devices; both positive
    // away from the user. Pixels win when present.
    static double scrollPixels(double angleDeltaY, double pixelDeltaY);

    // One pointer report from the picture. kind and device are PointerKind / PointerDevice
    // values; x, y are local to the picture rectangle of rectWidth x rectHeight; the wheel
    // deltas only matter for scroll reports.
    Q_INVOKABLE void pointer(int kind, int device, int buttons, double x, double y,
                             double rectWidth, double rectHeight, int frameWidth, int frameHeight,
                             double angleDeltaY = 0, double pixelDeltaY = 0);
    // The same, already in frame pixels.
    void handle(PointerKind kind, PointerDevice device, int buttons, QPoint position,
                double wheelDy = 0);

    // Text to type on the host in one go; empty text sends nothing.
    void typeText(const QString& text);

    std::optional<MouseButton> pressedButton() const { return pressed_; }

private:
    void fullControl(PointerKind kind, PointerDevice device, int buttons, QPoint position,
                     double wheelDy);
    void move(QPoint position, bool forced);
    void send(const RemoteInputEvent& event);

    Sink sink_;
    QPointer<AnnotationFeature> annotation_;
    std::optional<AccessMode> mode_;
    // Both live as long as the screen; a mode change does not reset them.
    std::optional<MouseButton> pressed_;
    std::optional<QPoint> lastSent_;
};

}  // namespace quorvel
