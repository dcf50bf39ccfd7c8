import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The session's microphone and record buttons for the app bar, and the host's answer to a
// recording request. `feature` is the session screen's VoiceRecordingFeature (null without a
// peer: the microphone button hides, the record button does nothing).
RowLayout {
    id: actions
    spacing: 0

    property QtObject feature: null
    // A message for the page's snack bar.
    signal snack(string text)

    Connections {
        target: actions.feature
        function onSnack(text) { actions.snack(text) }
        function onRecordingRequested() { requestDialog.open() }
    }

    ToolButton {
        objectName: "microphoneButton"
        focusPolicy: Qt.NoFocus
        visible: actions.feature !== null
        icon.source: actions.feature && actions.feature.microphoneOn
                     ? "qrc:/Quorvel/assets/icons/mic.svg"
                     : "qrc:/Quorvel/assets/icons/mic_off.svg"
        ToolTip.visible: hovered
        ToolTip.text: qsTr("Toggle microphone")
        onClicked: actions.feature.toggleMicrophone()
    }
    ToolButton {
        objectName: "recordButton"
        focusPolicy: Qt.NoFocus
        readonly property bool recording: actions.feature !== null && actions.feature.recording
        enabled: actions.feature === null || !actions.feature.recordingRequestPending
        icon.source: recording ? "qrc:/Quorvel/assets/icons/stop.svg"
                               : "qrc:/Quorvel/assets/icons/record.svg"
        icon.color: recording ? "#D32F2F" : Material.foreground
        ToolTip.visible: hovered
        ToolTip.text: recording ? qsTr("Stop recording") : qsTr("Start recording")
        onClicked: if (actions.feature) actions.feature.toggleRecording()
    }

    // Host: the controller asks to record. Closing it any other way than Allow refuses.
    Dialog {
        id: requestDialog
        objectName: "recordingRequestDialog"
        property bool allowed: false
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 32 : 460, 460)
        modal: true
        focus: true
        closePolicy: Popup.NoAutoClose
        title: qsTr("Recording request")
        onAboutToShow: allowed = false
        onClosed: if (actions.feature) actions.feature.answerRecordingRequest(allowed)

        contentItem: Label {
            text: qsTr("The controller wants to record this session. Allow it?")
            wrapMode: Text.Wrap
        }
        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            Button {
                objectName: "recordingDenyButton"
                text: qsTr("Deny")
                flat: true
                onClicked: {
                    requestDialog.allowed = false
                    requestDialog.close()
                }
            }
            Button {
                objectName: "recordingAllowButton"
                text: qsTr("Allow")
                highlighted: true
                onClicked: {
                    requestDialog.allowed = true
                    requestDialog.close()
                }
            }
        }
    }
}
