import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// Text to type on the host in one go. finished() carries the field's text and whether Enter
// should follow it; Cancel reports nothing.
Dialog {
    id: dialog

    signal finished(string text, bool withEnter)

    function openFresh() {
        field.text = ""
        open()
    }
    function finish(withEnter) {
        const text = field.text
        close()
        field.text = ""
        finished(text, withEnter)
    }

    title: qsTr("Type text on the remote device")
    modal: true
    closePolicy: Popup.CloseOnEscape
    anchors.centerIn: Overlay.overlay
    width: Math.min(480, (parent ? parent.width : 480) - 32)

    onOpened: field.forceActiveFocus()

    ScrollView {
        anchors.fill: parent
        implicitHeight: Math.min(field.implicitHeight, field.font.pixelSize * 6 + 24)
        TextArea {
            id: field
            objectName: "typeTextField"
            placeholderText: qsTr("Text to type")
            wrapMode: TextEdit.Wrap
            inputMethodHints: Qt.ImhMultiLine
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "typeTextCancelButton"
            text: qsTr("Cancel")
            flat: true
            onClicked: dialog.close()
        }
        Button {
            objectName: "typeTextEnterButton"
            text: qsTr("Type + Enter")
            flat: true
            onClicked: dialog.finish(true)
        }
        Button {
            objectName: "typeTextTypeButton"
            text: qsTr("Type")
            highlighted: true
            onClicked: dialog.finish(false)
        }
    }
}
