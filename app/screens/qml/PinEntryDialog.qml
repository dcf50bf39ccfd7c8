import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The controller types the PIN that the host's screen shows. finished() carries whether
// Submit was pressed and the text exactly as typed (possibly empty); the screen decides what
// to send.
Dialog {
    id: dialog
    objectName: "pinEntryDialog"

    signal finished(bool submitted, string text)
    property bool reported: false

    // Opens with an empty field and reports exactly once per opening.
    function openFresh() {
        field.text = ""
        reported = false
        open()
    }
    // The request went away: closes without reporting.
    function dismiss() {
        reported = true
        close()
    }
    function finish(submitted) {
        if (reported)
            return
        reported = true
        const text = field.text
        close()
        finished(submitted, text)
    }

    title: qsTr("Enter the PIN")
    modal: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: Math.min(400, (parent ? parent.width : 400) - 32)

    onOpened: field.forceActiveFocus()
    onClosed: finish(false)

    ColumnLayout {
        anchors.fill: parent
        spacing: 4
        TextField {
            id: field
            objectName: "pinEntryField"
            Layout.fillWidth: true
            placeholderText: qsTr("PIN shown on the host's screen")
            maximumLength: 4
            inputMethodHints: Qt.ImhPreferNumbers
            echoMode: TextInput.Normal
        }
        Label {
            Layout.alignment: Qt.AlignRight
            text: field.length + "/4"
            opacity: 0.7
            font.pixelSize: 12
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "pinEntryCancelButton"
            text: qsTr("Cancel")
            flat: true
            onClicked: dialog.finish(false)
        }
        Button {
            objectName: "pinEntrySubmitButton"
            text: qsTr("Submit")
            flat: true
            onClicked: dialog.finish(true)
        }
    }
}
