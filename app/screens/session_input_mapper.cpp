/*
 * Turns pointer reports from QML into remote input: pointer() checks the raw ints and converts the
 * position to frame pixels, and handle() sends the report to the annotation tool, the guide sink
 * or the full-control path. Full control keeps two pieces of state between reports: the pressed
 * button, so a release matches its press, and the last position sent, so repeated moves are
 * dropped. Every event leaves through the sink, and an empty sink member makes that step do
 * nothing.
 */
#include "screens/session_input_mapper.h"

#include <algorithm>
#include <cmath>

#include "providers/session_controller.h"
#include "services/session_features/annotation_feature.h"

namespace quorvel {

namespace {

// Any button not listed, left included, falls through to the left press; upType below maps buttons
// the same way.
RemoteInputEventType downType(MouseButton button) {
    switch (button) {
        case MouseButton::right:
            return RemoteInputEventType::mouseRightDown;
        case MouseButton::middle:
            return RemoteInputEventType::mouseMiddleDown;
        case MouseButton::left:
            break;
    }
    return RemoteInputEventType::mouseLeftDown;
}

RemoteInputEventType upType(MouseButton button) {
    switch (button) {
        case MouseButton::right:
            return RemoteInputEventType::mouseRightUp;
        case MouseButton::middle:
            return RemoteInputEventType::mouseMiddleUp;
        case MouseButton::left:
            break;
    }
    return RemoteInputEventType::mouseLeftUp;
}

}  // namespace

SessionInputMapper::SessionInputMapper(QObject* parent) : QObject(parent) {}

// Each sink member holds a QPointer to the controller, so once the controller is destroyed the
// sink calls do nothing. A null controller clears all three members, so send, guide and text stop.
void SessionInputMapper::setController(SessionController* controller) {
    if (!controller) {
        sink_ = {};
        return;
    }
    QPointer<SessionController> c(controller);
    sink_.send = [c](const RemoteInputEvent& event) {
        if (c) c->sendControllerInputEvent(event);
    };
    sink_.guide = [c](int x, int y) {
        if (c) c->sendGuideCursorPosition(x, y);
    };
    sink_.text = [c](const QString& text) {
        if (c) c->sendControllerText(text);
    };
}

void SessionInputMapper::setAnnotation(AnnotationFeature* feature) {
    annotation_ = feature;
}

// Example: a rectangle of 800x600 showing a 1920x1080 frame at local (400, 600) gives x
// 400/800*1920 = 960, and y 600/600*1080 = 1080, which is clamped to 1079, the last row.
std::optional<QPoint> SessionInputMapper::toFramePixel(QPointF local, QSizeF rect, QSize frame) {
    if (rect.width() <= 0 || rect.height() <= 0 || frame.width() <= 0 || frame.height() <= 0)
        return std::nullopt;
    if (std::isnan(local.x()) || std::isnan(local.y())) return std::nullopt;
    // Both clamps are needed: the first catches positions outside the rectangle, and the second
    // keeps the far edge (inside == extent) on the last pixel instead of one past it.
    const auto axis = [](double p, double extent, int pixels) {
        const double inside = std::clamp(p, 0.0, extent);
        const double scaled = std::clamp(inside / extent * pixels, 0.0, double(pixels - 1));
        return int(std::floor(scaled));
    };
    return QPoint(axis(local.x(), rect.width(), frame.width()),
                  axis(local.y(), rect.height(), frame.height()));
}

// Example: dy 100 (one notch down) gives lround(-120) = -120. Tiny scrolls round to 0, for example
// dy 0.4 gives -0.48, and fullControl drops those.
int SessionInputMapper::wheelDelta(double dy) {
    return int(std::lround(-dy * 1.2));
}

double SessionInputMapper::scrollPixels(double angleDeltaY, double pixelDeltaY) {
    if (pixelDeltaY != 0) return -pixelDeltaY;
    // Example: one notch toward the user (angleDeltaY -120) gives 120/120*100 = 100 pixels.
    return -angleDeltaY / 120.0 * kPixelsPerNotch;
}

void SessionInputMapper::pointer(int kind, int device, int buttons, double x, double y,
                                 double rectWidth, double rectHeight, int frameWidth,
                                 int frameHeight, double angleDeltaY, double pixelDeltaY) {
    // kind and device come from QML as plain ints, so any value outside the enums is ignored
    // before it is cast.
    if (kind < int(PointerKind::Down) || kind > int(PointerKind::Other)) return;
    if (device < int(PointerDevice::Mouse) || device > int(PointerDevice::Pen)) return;
    const auto position =
        toFramePixel(QPointF(x, y), QSizeF(rectWidth, rectHeight), QSize(frameWidth, frameHeight));
    if (!position) return;
    // The wheel deltas are read only for scroll reports, so other kinds send 0 whatever values
    // they carry.
    const double wheelDy =
        PointerKind(kind) == PointerKind::Scroll ? scrollPixels(angleDeltaY, pixelDeltaY) : 0.0;
    handle(PointerKind(kind), PointerDevice(device), buttons, *position, wheelDy);
}

void SessionInputMapper::handle(PointerKind kind, PointerDevice device, int buttons,
                                QPoint position, double wheelDy) {
    if (annotation_ && annotation_->toolChosen()) {
        using P = AnnotationFeature::Pointer;
        // Hover, Scroll and Other reach the tool as other, so it still receives them but does not
        // draw with them.
        P what = P::other;
        switch (kind) {
            case PointerKind::Down:
                what = P::down;
                break;
            case PointerKind::Move:
                what = P::move;
                break;
            case PointerKind::Up:
                what = P::up;
                break;
            case PointerKind::Cancel:
                what = P::cancel;
                break;
            case PointerKind::Hover:
            case PointerKind::Scroll:
            case PointerKind::Other:
                break;
        }
        annotation_->pointer(what, position);
        return;
    }
    // The guide path does not go through move(), so lastSent_ is left unchanged and no release is
    // ever sent.
    if (!mode_ || *mode_ == AccessMode::viewOnly) return;
    if (*mode_ == AccessMode::guide) {
        // Every report moves the guide dot, repeated positions included; a press also shows a
        // tap on the host. Nothing else crosses in Guide.
        if (sink_.guide) sink_.guide(position.x(), position.y());
        if (kind == PointerKind::Down)
            send(RemoteInputEvent::button(RemoteInputEventType::mouseLeftDown, position.x(),
                                          position.y()));
        return;
    }
    fullControl(kind, device, buttons, position, wheelDy);
}

void SessionInputMapper::fullControl(PointerKind kind, PointerDevice device, int buttons,
                                     QPoint position, double wheelDy) {
    switch (kind) {
        case PointerKind::Hover:
            if (device == PointerDevice::Mouse) move(position, false);
            return;
        // Only a mouse selects a button from the bit mask; touch and pen always press left, and a
        // secondary bit wins over a middle one.
        case PointerKind::Down: {
            MouseButton button = MouseButton::left;
            if (device == PointerDevice::Mouse) {
                if (buttons & kSecondaryButton)
                    button = MouseButton::right;
                else if (buttons & kMiddleButton)
                    button = MouseButton::middle;
            }
            // The host's pointer may have been moved by its own user since: place it first.
            move(position, true);
            send(RemoteInputEvent::button(downType(button), position.x(), position.y()));
            // The release is sent for this remembered button, not for the bits in the Up report.
            pressed_ = button;
            return;
        }
        case PointerKind::Move:
            // A move with no button held sends nothing; mouse moves without a button come in as
            // Hover.
            if (pressed_) move(position, false);
            return;
        case PointerKind::Up:
        case PointerKind::Cancel:
            if (pressed_) {
                move(position, false);
                send(RemoteInputEvent::button(upType(*pressed_), position.x(), position.y()));
            }
            // The pressed button is cleared even when nothing was pressed, so a stray Up or Cancel
            // leaves the state empty.
            pressed_.reset();
            return;
        case PointerKind::Scroll: {
            const int delta = wheelDelta(wheelDy);
            if (delta == 0) return;
            // The pointer is moved first so the host scrolls whatever is under this position.
            move(position, false);
            send(RemoteInputEvent::wheel(position.x(), position.y(), delta));
            return;
        }
        case PointerKind::Other:
            return;
    }
}

void SessionInputMapper::move(QPoint position, bool forced) {
    // Until the first move, lastSent_ is empty, so that move always goes out.
    if (!forced && lastSent_ == position) return;
    lastSent_ = position;
    send(RemoteInputEvent::mouseMove(position.x(), position.y()));
}

void SessionInputMapper::typeText(const QString& text) {
    if (!text.isEmpty() && sink_.text) sink_.text(text);
}

void SessionInputMapper::send(const RemoteInputEvent& event) {
    if (sink_.send) sink_.send(event);
}

}  // namespace quorvel
