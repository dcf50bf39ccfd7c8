import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// Host: shown while the controller reports that it records the session.
Rectangle {
    id: banner
    objectName: "recordingBanner"

    property QtObject feature: null

    visible: feature !== null && feature.isHost && feature.remoteRecording
    implicitHeight: row.implicitHeight + 20
    color: Qt.rgba(0.827, 0.184, 0.184, 0.15)  // red

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 10
        spacing: 12
        Rectangle {
            Layout.preferredWidth: 12
            Layout.preferredHeight: 12
            radius: 6
            color: "#D32F2F"
        }
        Label {
            Layout.fillWidth: true
            text: qsTr("The controller is recording this session.")
            wrapMode: Text.Wrap
        }
    }
}
