import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvel

// "Find on this network": a bottom sheet listing the devices announced on the local network
// while it is open. Tapping one closes the sheet with it (the model's hostChosen); closing it
// any other way chooses nothing.
Drawer {
    id: sheet
    objectName: "lanDiscoverySheet"

    required property LanDiscoverySheetModel model
    required property AppTheme theme

    edge: Qt.BottomEdge
    // Opened by its button only, not by a swipe from the window's edge.
    dragMargin: 0
    modal: true
    width: parent ? parent.width : 480
    height: Math.min(420, (parent ? parent.height : 600) * 0.7)
    // Browsing runs exactly while the sheet is up.
    onAboutToShow: model.active = true
    onClosed: model.active = false

    background: Rectangle {
        color: sheet.theme.surface
        radius: 16
        // Square bottom corners: only the top ones show.
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: parent.radius
            color: parent.color
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        Rectangle {
            Layout.alignment: Qt.AlignHCenter
            width: 32
            height: 4
            radius: 2
            color: sheet.theme.outline
        }
        Label {
            text: qsTr("Devices on this network")
            font.pixelSize: 20
            Layout.topMargin: 4
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Label {
                objectName: "lanSearchingLabel"
                anchors.centerIn: parent
                visible: !sheet.model.unavailable && sheet.model.count === 0
                text: qsTr("Searching…")
                color: sheet.theme.onSurfaceVariant
            }
            Label {
                objectName: "lanUnavailableLabel"
                anchors.centerIn: parent
                width: parent.width - 32
                visible: sheet.model.unavailable
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: qsTr("Searching the local network isn't available on this device: its network discovery service isn't running. You can still connect with the code.")
                color: sheet.theme.onSurfaceVariant
            }
            ListView {
                id: list
                anchors.fill: parent
                visible: !sheet.model.unavailable
                clip: true
                model: sheet.model
                delegate: ItemDelegate {
                    required property int index
                    required property string name
                    required property string mac
                    objectName: "lanHostRow" + index
                    width: list.width
                    onClicked: {
                        sheet.model.choose(index)
                        sheet.close()
                    }
                    contentItem: RowLayout {
                        spacing: 16
                        IconImage {
                            source: "qrc:/Quorvel/assets/icons/lan_device.svg"
                            sourceSize: Qt.size(24, 24)
                            color: sheet.Material.foreground
                            Layout.preferredWidth: 24
                            Layout.preferredHeight: 24
                        }
                        ColumnLayout {
                            spacing: 2
                            Layout.fillWidth: true
                            Label {
                                text: name
                                textFormat: Text.PlainText
                                elide: Text.ElideRight
                                font.pixelSize: 16
                                Layout.fillWidth: true
                            }
                            Label {
                                visible: mac !== ""
                                text: mac
                                textFormat: Text.PlainText
                                color: sheet.theme.onSurfaceVariant
                                font.pixelSize: 13
                            }
                        }
                    }
                }
            }
        }
    }
}
