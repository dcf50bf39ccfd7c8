// What the controller does with the host's pointer and keyboard, as one value per action, and
// its wire form on the "input" and "fast" data channels.
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>

#include <optional>

namespace quorvel {

// The position of each value is its wire number (and, for 0 to 9, the native hook's code).
enum class RemoteInputEventType {
    mouseMove,
    mouseLeftDown,
    mouseLeftUp,
    mouseRightDown,
    mouseRightUp,
    mouseMiddleDown,
    mouseMiddleUp,
    mouseWheel,
    keyDown,
    keyUp,
    text,
};

// Numbered as the native injector numbers its buttons.
enum class MouseButton { left, right, middle };

// Immutable. x and y are pixels of the shared monitor's picture ((0, 0) top-left), 0 for keys
// and text; vkCode is a Windows virtual-key code (key events only); wheelDelta is in Windows
// wheel units, positive away from the user (wheel events only); seq is given by the sending
// transport, 0 meaning none.
class RemoteInputEvent {
public:
    RemoteInputEvent() = default;
    explicit RemoteInputEvent(RemoteInputEventType type, int x = 0, int y = 0, int vkCode = 0,
                              int wheelDelta = 0, std::optional<QString> text = std::nullopt,
                              int seq = 0);

    static RemoteInputEvent mouseMove(int x, int y) {
        return RemoteInputEvent(RemoteInputEventType::mouseMove, x, y);
    }
    // type must be one of the button press/release types.
    static RemoteInputEvent button(RemoteInputEventType type, int x, int y) {
        return RemoteInputEvent(type, x, y);
    }
    static RemoteInputEvent wheel(int x, int y, int delta) {
        return RemoteInputEvent(RemoteInputEventType::mouseWheel, x, y, 0, delta);
    }
    static RemoteInputEvent key(int vkCode, bool down) {
        return RemoteInputEvent(down ? RemoteInputEventType::keyDown : RemoteInputEventType::keyUp,
                                0, 0, vkCode);
    }
    static RemoteInputEvent typedText(const QString& text) {
        return RemoteInputEvent(RemoteInputEventType::text, 0, 0, 0, 0, text);
    }

    RemoteInputEventType type() const { return type_; }
    int x() const { return x_; }
    int y() const { return y_; }
    int vkCode() const { return vkCode_; }
    int wheelDelta() const { return wheelDelta_; }
    const std::optional<QString>& text() const { return text_; }
    int seq() const { return seq_; }

    RemoteInputEvent withSeq(int seq) const;

    // Maps the native keyboard hook's record codes (0 to 9) to types; any other code throws
    // ArgumentError "unknown native input event code: <code>".
    static RemoteInputEventType typeFromNativeCode(int code);

    // One JSON object with the keys "type", "x", "y", "vkCode", "wheelDelta", "seq" in this
    // order, then "text" only when the event has text.
    QByteArray toJsonText() const;
    // Reads a received message. Nothing for text that is not a JSON object, a "type" that is not
    // an integer from 0 to 10, or a field of the wrong kind. Numbers are truncated to integers
    // (missing or null: 0); a number that does not fit an int also makes the message invalid.
    static std::optional<RemoteInputEvent> fromJsonText(const QByteArray& text);

    bool operator==(const RemoteInputEvent&) const = default;

private:
    RemoteInputEventType type_ = RemoteInputEventType::mouseMove;
    int x_ = 0;
    int y_ = 0;
    int vkCode_ = 0;
    int wheelDelta_ = 0;
    std::optional<QString> text_;
    int seq_ = 0;
};

// Diagnostics and test output, e.g. RemoteInputEvent(keyDown, vk 65, seq 3).
QString toString(const RemoteInputEvent& event);

}  // namespace quorvel

Q_DECLARE_METATYPE(quorvel::RemoteInputEvent)
