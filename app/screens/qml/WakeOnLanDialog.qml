import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvel

// "Wake on LAN": the saved hosts and a field for an address. finished() carries the chosen MAC
// text (empty when cancelled); the text is not checked here.
Dialog {
    id: dialog
    objectName: "wakeOnLanDialog"

    required property WakeOnLanDialogModel model
    required property AppTheme theme
    signal finished(string mac)
    property bool reported: false

    function openFresh() {
        field.text = ""
        reported = false
        open()
    }
    function finish(mac) {
        if (reported)
            return
        reported = true
        close()
        finished(mac)
    }

    title: qsTr("Wake on LAN")
    modal: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    anchors.centerIn: Overlay.overlay
    width: 360
    onClosed: finish("")

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        Label {
            text: qsTr("Saved devices")
            font.pixelSize: 14
            font.bold: true
            color: dialog.theme.onSurfaceVariant
        }
        Label {
            objectName: "wakeNoSavedLabel"
            Layout.fillWidth: true
            visible: dialog.model.count === 0
            wrapMode: Text.Wrap
            text: qsTr("No saved devices yet. Connect to a device once using \"Find on this network\" and it will be remembered here.")
        }
        ListView {
            id: list
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 220)
            visible: dialog.model.count > 0
            clip: true
            model: dialog.model
            delegate: ItemDelegate {
                required property int index
                required property string name
                required property string mac
                objectName: "wakeHostRow" + index
                width: list.width
                padding: 8
                onClicked: dialog.finish(mac)
                contentItem: RowLayout {
                    spacing: 12
                    IconImage {
                        source: "qrc:/Quorvel/assets/icons/lan_computer.svg"
                        sourceSize: Qt.size(20, 20)
                        color: dialog.Material.foreground
                        Layout.preferredWidth: 20
                        Layout.preferredHeight: 20
                    }
                    ColumnLayout {
                        spacing: 0
                        Layout.fillWidth: true
                        Label {
                            text: name
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Label {
                            text: mac
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: dialog.theme.onSurfaceVariant
                        }
                    }
                }
            }
        }
        Label {
            Layout.topMargin: 8
            text: qsTr("Or enter a MAC address")
            font.pixelSize: 12
            color: dialog.theme.onSurfaceVariant
        }
        TextField {
            id: field
            objectName: "wakeMacField"
            Layout.fillWidth: true
            placeholderText: "AA:BB:CC:DD:EE:FF"
        }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "wakeCancelButton"
            text: qsTr("Cancel")
            flat: true
            onClicked: dialog.finish("")
        }
        Button {
            objectName: "wakeSendButton"
            text: qsTr("Send")
            highlighted: true
            onClicked: dialog.finish(field.text.trim())
        }
    }
}
