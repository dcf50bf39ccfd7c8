import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// "My device code" on the settings screen: the permanent code (selectable) and, after a
// confirmation, a new one. Messages for the page's snack bar come out of `notice`.
ColumnLayout {
    id: tiles

    required property AppContainer app
    signal notice(string text)

    spacing: 0

    DeviceCodeModel {
        id: codeModel
        app: tiles.app
        onNotice: text => tiles.notice(text)
    }

    ItemDelegate {
        objectName: "deviceCodeTile"
        Layout.fillWidth: true
        padding: 16
        contentItem: RowLayout {
            spacing: 16
            Image {
                source: "qrc:/Quorvel/assets/icons/dialpad.svg"
                sourceSize: Qt.size(24, 24)
                opacity: 0.75
                Layout.alignment: Qt.AlignTop
            }
            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                TextEdit {
                    objectName: "deviceCodeText"
                    text: codeModel.code !== "" ? codeModel.code : "…"
                    readOnly: true
                    selectByMouse: true
                    font.pixelSize: 28
                    font.letterSpacing: 2
                    color: tiles.Material.foreground
                    selectionColor: tiles.Material.primary
                }
                Label {
                    text: qsTr("Stays the same every time you share this device. Anyone who has it can only ask to connect; you approve every time.")
                    wrapMode: Text.Wrap
                    opacity: 0.75
                    Layout.fillWidth: true
                }
            }
        }
    }

    ItemDelegate {
        objectName: "newCodeTile"
        Layout.fillWidth: true
        padding: 16
        onClicked: confirm.open()
        contentItem: RowLayout {
            spacing: 16
            Image {
                source: "qrc:/Quorvel/assets/icons/renew.svg"
                sourceSize: Qt.size(24, 24)
                opacity: 0.75
                Layout.alignment: Qt.AlignTop
            }
            ColumnLayout {
                spacing: 4
                Layout.fillWidth: true
                Label {
                    text: qsTr("Get a new code")
                    font.pixelSize: 16
                    Layout.fillWidth: true
                }
                Label {
                    text: qsTr("If someone you no longer trust has your code")
                    wrapMode: Text.Wrap
                    opacity: 0.75
                    Layout.fillWidth: true
                }
            }
        }
    }

    Dialog {
        id: confirm
        objectName: "newCodeDialog"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(parent ? parent.width - 32 : 480, 480)
        modal: true
        title: qsTr("Get a new code?")

        contentItem: Label {
            text: qsTr("Your current code will stop working for this device. Anyone who saved it will need the new one.")
            wrapMode: Text.Wrap
        }

        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            Button {
                objectName: "newCodeCancelButton"
                text: qsTr("Cancel")
                flat: true
                onClicked: confirm.close()
            }
            Button {
                objectName: "newCodeConfirmButton"
                text: qsTr("Get new code")
                highlighted: true
                onClicked: {
                    confirm.close()
                    codeModel.replaceCode()
                }
            }
        }
    }
}
