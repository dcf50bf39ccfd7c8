import QtQuick

// Host: a light-blue ripple for each left-button press of the controller (every access mode),
// growing and fading over 700 ms.
Item {
    id: overlay

    // The SessionController whose tapIndicator signal feeds the ripples.
    property QtObject controller: null
    property size frameSize

    Connections {
        target: overlay.controller
        function onTapIndicator(x, y) {
            if (overlay.frameSize.width <= 0 || overlay.frameSize.height <= 0)
                return
            ripple.createObject(overlay, {
                u: Math.min(1, Math.max(0, x / overlay.frameSize.width)),
                v: Math.min(1, Math.max(0, y / overlay.frameSize.height))
            })
        }
    }

    Component {
        id: ripple
        Item {
            id: r
            property real u
            property real v
            property real t: 0
            readonly property color accent: "#40C4FF"  // light-blue accent
            x: u * overlay.width
            y: v * overlay.height

            Rectangle {
                // Ring of radius 8 + 32 t, stroke 3 centred on the radius.
                readonly property real radiusNow: 8 + 32 * r.t
                width: 2 * radiusNow + 3
                height: width
                x: -width / 2
                y: -height / 2
                radius: width / 2
                color: "transparent"
                border.width: 3
                border.color: r.accent
                opacity: 1 - r.t
            }
            Rectangle {
                width: 12
                height: 12
                x: -6
                y: -6
                radius: 6
                color: r.accent
                opacity: (1 - r.t) * 0.6
            }
            NumberAnimation on t {
                from: 0
                to: 1
                duration: 700
                running: true
                onFinished: r.destroy()
            }
        }
    }
}
