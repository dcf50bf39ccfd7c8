import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A short message at the bottom of the window, for four seconds. One per page:
// call show(text).
Popup {
    id: bar
    objectName: "snackBar"

    readonly property alias text: label.text

    function show(message) {
        label.text = message
        open()
        hideTimer.restart()
    }

    parent: Overlay.overlay
    // Above dialogs: a message about a dialog is shown while it is open.
    z: 1000
    modal: false
    focus: false
    closePolicy: Popup.NoAutoClose
    width: Math.min(parent ? parent.width - 32 : 560, 560)
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height - 24 : 0
    padding: 16
    Material.elevation: 6

    background: Rectangle {
        radius: 4
        color: "#323232"
    }

    contentItem: Label {
        id: label
        color: "#ffffff"
        wrapMode: Text.Wrap
        font.pixelSize: 15
    }

    Timer {
        id: hideTimer
        interval: 4000
        onTriggered: bar.close()
    }
}
