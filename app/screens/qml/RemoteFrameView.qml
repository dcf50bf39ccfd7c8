import QtQuick
import QtQuick.Controls
import Quorvel

// A compositor's picture, fitted into the item with its aspect ratio kept and centred; the
// overlays (children of this item) and the remote cursor sit exactly over the picture, and
// pointer events over it are reported with positions local to the picture rectangle.
Item {
    id: view

    property QtObject compositor: null
    // A RemoteCursorTracker, or null for no cursor layer.
    property QtObject cursorTracker: null
    // Whether pointer events are reported through pointerEvent().
    property bool reportsPointer: false
    // True when the picture is this device's own screen (the host's preview).
    property bool holdsOwnWindow: false
    // Drawn at one picture pixel per device pixel instead of fitted; actualWidth/Height are the
    // space that takes.
    property bool actualSize: false
    readonly property real actualWidth: picture.implicitWidth
    readonly property real actualHeight: picture.implicitHeight
    readonly property size frameSize: picture.pictureSize
    readonly property bool hasPicture: picture.pictureSize.width > 0 && picture.pictureSize.height > 0
    readonly property rect pictureRect: picture.pictureRect
    default property alias overlays: overlayLayer.data

    // kind and device are SessionInputMapper's PointerKind and PointerDevice; x, y local to the
    // picture rectangle (may lie outside it during a drag); for Scroll the wheel's vertical
    // angle (eighths of a degree) and pixel deltas as Qt reports them.
    signal pointerEvent(int kind, int device, int buttons, real x, real y, real angleDeltaY,
                        real pixelDeltaY)

    RemotePictureItem {
        id: picture
        objectName: "remoteFrameView"
        anchors.fill: parent
        compositor: view.compositor
        holdsOwnWindow: view.holdsOwnWindow
        actualSize: view.actualSize
    }

    BusyIndicator {
        anchors.centerIn: parent
        visible: !view.hasPicture
        running: visible
    }

    Item {
        id: pictureArea
        x: picture.pictureRect.x
        y: picture.pictureRect.y
        width: picture.pictureRect.width
        height: picture.pictureRect.height
        visible: view.hasPicture

        Item {
            id: overlayLayer
            anchors.fill: parent
        }

        RemoteCursorItem {
            anchors.fill: parent
            visible: view.cursorTracker !== null
            tracker: view.cursorTracker
            frameSize: picture.pictureSize
        }

        MouseArea {
            id: pointerArea
            anchors.fill: parent
            enabled: view.reportsPointer
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            preventStealing: true

            function device(mouse) {
                return mouse.source === Qt.MouseEventNotSynthesized ? SessionInputMapper.Mouse
                                                                     : SessionInputMapper.Touch
            }
            onPressed: (mouse) => view.pointerEvent(SessionInputMapper.Down, pointerArea.device(mouse),
                                                    mouse.buttons, mouse.x, mouse.y, 0, 0)
            onPositionChanged: (mouse) => view.pointerEvent(pointerArea.pressed ? SessionInputMapper.Move
                                                                                : SessionInputMapper.Hover,
                                                            pointerArea.device(mouse), mouse.buttons,
                                                            mouse.x, mouse.y, 0, 0)
            onReleased: (mouse) => view.pointerEvent(SessionInputMapper.Up, pointerArea.device(mouse),
                                                     mouse.buttons, mouse.x, mouse.y, 0, 0)
            onCanceled: view.pointerEvent(SessionInputMapper.Cancel, SessionInputMapper.Mouse, 0,
                                          pointerArea.mouseX, pointerArea.mouseY, 0, 0)
            onWheel: (wheel) => view.pointerEvent(SessionInputMapper.Scroll, SessionInputMapper.Mouse,
                                                  wheel.buttons, wheel.x, wheel.y, wheel.angleDelta.y,
                                                  wheel.pixelDelta.y)
        }
    }
}
