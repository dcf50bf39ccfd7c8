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

    // Pointer kinds and devices, numbered as SessionInputMapper numbers them.
    readonly property int kindDown: 0
    readonly property int kindMove: 1
    readonly property int kindUp: 2
    readonly property int kindCancel: 3
    readonly property int kindHover: 4
    readonly property int kindScroll: 5
    readonly property int deviceMouse: 0
    readonly property int deviceTouch: 1

    // x, y local to the picture rectangle (may lie outside it during a drag); for kindScroll the
    // wheel's vertical angle (eighths of a degree) and pixel deltas as Qt reports them.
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
                return mouse.source === Qt.MouseEventNotSynthesized ? view.deviceMouse
                                                                     : view.deviceTouch
            }
            onPressed: (mouse) => view.pointerEvent(view.kindDown, pointerArea.device(mouse), mouse.buttons,
                                                    mouse.x, mouse.y, 0, 0)
            onPositionChanged: (mouse) => view.pointerEvent(pointerArea.pressed ? view.kindMove
                                                                                : view.kindHover,
                                                            pointerArea.device(mouse), mouse.buttons,
                                                            mouse.x, mouse.y, 0, 0)
            onReleased: (mouse) => view.pointerEvent(view.kindUp, pointerArea.device(mouse), mouse.buttons,
                                                     mouse.x, mouse.y, 0, 0)
            onCanceled: view.pointerEvent(view.kindCancel, view.deviceMouse, 0, pointerArea.mouseX,
                                          pointerArea.mouseY, 0, 0)
            onWheel: (wheel) => view.pointerEvent(view.kindScroll, view.deviceMouse, wheel.buttons,
                                                  wheel.x, wheel.y, wheel.angleDelta.y,
                                                  wheel.pixelDelta.y)
        }
    }
}
