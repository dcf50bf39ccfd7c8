import QtQuick

// Host: the controller's pointer as a guide dot, at the position of the last move (frame
// pixels), gliding there in a straight line over 80 ms. Nothing until the first move.
Item {
    id: overlay

    // The SessionController whose guideCursorMove signal feeds the dot.
    property QtObject controller: null
    property size frameSize
    property bool seen: false
    property real u: 0
    property real v: 0

    readonly property bool frameKnown: frameSize.width > 0 && frameSize.height > 0

    Connections {
        target: overlay.controller
        function onGuideCursorMove(x, y) {
            if (!overlay.frameKnown)
                return
            overlay.u = Math.min(1, Math.max(0, x / overlay.frameSize.width))
            overlay.v = Math.min(1, Math.max(0, y / overlay.frameSize.height))
            overlay.seen = true
        }
    }

    Item {
        id: dot
        visible: overlay.seen && overlay.frameKnown
        width: 18
        height: 18
        x: overlay.u * overlay.width - width / 2
        y: overlay.v * overlay.height - height / 2
        // The first position is taken at once; later ones glide.
        Behavior on x { enabled: dot.visible; NumberAnimation { duration: 80 } }
        Behavior on y { enabled: dot.visible; NumberAnimation { duration: 80 } }

        // A soft dark shadow under the dot.
        Rectangle {
            x: -2
            y: 0
            width: 22
            height: 22
            radius: 11
            color: Qt.rgba(0, 0, 0, 0.22)
        }
        Rectangle {
            anchors.fill: parent
            radius: width / 2
            color: Qt.rgba(1.0, 0.671, 0.251, 0.85)  // orange accent
            border.width: 2
            border.color: "white"
        }
    }
}
