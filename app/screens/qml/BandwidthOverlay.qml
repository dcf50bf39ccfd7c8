import QtQuick
import QtQuick.Controls

// The latest bandwidth sample of the shown side (the text is made by the session model).
Rectangle {
    id: badge
    objectName: "bandwidthBadge"

    property string text: ""

    implicitWidth: label.implicitWidth + 16
    implicitHeight: label.implicitHeight + 8
    radius: 6
    color: Qt.rgba(0, 0, 0, 0.55)

    Label {
        id: label
        anchors.centerIn: parent
        text: badge.text
        color: "white"
        font.pixelSize: 12
    }
}
