import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// One saved device on the home screen: number, platform, name, code and presence, with
// Connect, Activity log and Delete.
Pane {
    id: card

    required property AppTheme theme
    required property int number
    required property string deviceId
    required property string name
    required property string code
    required property string codeText
    required property int platform
    required property int presence

    signal connectClicked()
    signal activityClicked()
    signal deleteClicked()

    readonly property color onlineColor: theme.dark ? "#81C784" : "#2E7D32"
    readonly property color statusColor: presence === RecentDevicesModel.Online ? onlineColor
                                                                              : theme.outline

    objectName: "deviceCard" + number
    padding: 12
    Material.elevation: 1
    Material.background: theme.dark ? Qt.lighter(theme.surface, 1.6) : "#FFFFFF"

    ColumnLayout {
        anchors.fill: parent
        spacing: 8

        RowLayout {
            spacing: 12
            Layout.fillWidth: true

            Rectangle {
                width: 28
                height: 28
                radius: 14
                color: card.theme.primaryContainer
                Label {
                    anchors.centerIn: parent
                    text: card.number
                    font.pixelSize: 13
                    color: card.theme.onPrimaryContainer
                }
            }
            IconImage {
                source: card.platform === RecentDevicesModel.Desktop
                        ? "qrc:/Quorvel/assets/icons/desktop.svg"
                        : card.platform === RecentDevicesModel.Phone
                          ? "qrc:/Quorvel/assets/icons/phone.svg"
                          : "qrc:/Quorvel/assets/icons/devices.svg"
                sourceSize: Qt.size(24, 24)
                color: card.Material.foreground
                opacity: 0.8
            }
            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                Label {
                    objectName: "deviceCardName"
                    text: card.name
                    font.pixelSize: 16
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    text: card.codeText
                    font.pixelSize: 13
                    font.letterSpacing: 1
                    opacity: 0.72
                    Layout.fillWidth: true
                }
            }
            Rectangle {
                width: 10
                height: 10
                radius: 5
                color: card.statusColor
            }
            Label {
                objectName: "deviceCardStatus"
                text: card.presence === RecentDevicesModel.Online ? qsTr("Online")
                      : card.presence === RecentDevicesModel.Offline ? qsTr("Offline")
                      : qsTr("Checking…")
                color: card.statusColor
                font.pixelSize: 13
            }
        }

        Flow {
            spacing: 4
            layoutDirection: Qt.RightToLeft
            Layout.fillWidth: true
            // Right to left: the last button written stands first.
            Button {
                objectName: "deviceCardDelete"
                flat: true
                text: qsTr("Delete")
                icon.source: "qrc:/Quorvel/assets/icons/delete.svg"
                onClicked: card.deleteClicked()
            }
            Button {
                objectName: "deviceCardActivity"
                flat: true
                text: qsTr("Activity log")
                icon.source: "qrc:/Quorvel/assets/icons/history.svg"
                onClicked: card.activityClicked()
            }
            Button {
                objectName: "deviceCardConnect"
                text: qsTr("Connect")
                icon.source: "qrc:/Quorvel/assets/icons/link.svg"
                Material.background: card.theme.primaryContainer
                Material.foreground: card.theme.onPrimaryContainer
                onClicked: card.connectClicked()
            }
        }
    }
}
