import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// The second check of Full Control: shows a PIN for the host to read out and waits for the
// controller to type it. start() opens it and runs the check; finished(granted) reports the
// verdict once. Closing it any other way counts as a refusal.
Dialog {
    id: dialog
    objectName: "hostPinDialog"

    property SessionController controller
    readonly property alias challenge: challenge
    signal finished(bool granted)

    function start() {
        if (challenge.running)
            return
        open()
        challenge.controller = dialog.controller
        challenge.start()
    }

    PinChallengeModel {
        id: challenge
        onFinished: granted => {
            dialog.finished(granted)
            dialog.close()
        }
    }

    onClosed: challenge.cancel()

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 32 : 460, 460)
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    title: qsTr("Verify with a PIN")

    contentItem: ColumnLayout {
        spacing: 12

        Label {
            text: qsTr("Full Control needs a second check. Tell the controller this PIN:")
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Label {
            objectName: "hostPinLabel"
            text: challenge.pin
            visible: challenge.pinVisible
            font.pixelSize: 48
            font.weight: Font.Medium
            font.letterSpacing: 8
            color: dialog.Material.primary
            Layout.alignment: Qt.AlignHCenter
        }

        BusyIndicator {
            visible: challenge.pinVisible
            running: visible
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: 40
            Layout.preferredHeight: 40
        }

        Label {
            objectName: "hostPinErrorLabel"
            text: challenge.errorText
            visible: text !== ""
            color: dialog.Material.theme === Material.Dark ? "#ffb4ab" : "#ba1a1a"
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        Button {
            objectName: "hostPinCancelButton"
            text: qsTr("Cancel")
            flat: true
            onClicked: challenge.cancel()
        }
    }
}
