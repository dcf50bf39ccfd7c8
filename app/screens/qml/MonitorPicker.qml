import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.impl
import QtQuick.Layouts
import Quorvel

// The monitor to share. Reads the monitors once, when it is created; with fewer than two it
// takes no space at all. Tapping a tile selects it and reports its index.
Item {
    id: picker

    property int selection: 0
    signal picked(int index)

    MonitorList { id: monitorList }
    readonly property var available: monitorList.available()
    readonly property bool choosable: available.length >= 2

    visible: choosable
    implicitWidth: choosable ? tiles.implicitWidth : 0
    implicitHeight: choosable ? 96 : 0

    Flickable {
        anchors.fill: parent
        contentWidth: tiles.implicitWidth
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        clip: true
        visible: picker.choosable

        Row {
            id: tiles
            spacing: 8
            height: parent.height

            Repeater {
                model: picker.choosable ? picker.available : []
                delegate: Rectangle {
                    id: tile
                    required property var modelData
                    readonly property bool selected: picker.selection === modelData.index

                    objectName: "monitorTile" + modelData.index
                    width: 130
                    height: 96
                    radius: 8
                    color: tapArea.containsMouse ? Qt.rgba(0.5, 0.5, 0.5, 0.08) : "transparent"
                    border.width: selected ? 3 : 1
                    border.color: selected ? picker.Material.primary : "#9e9e9e"

                    ColumnLayout {
                        anchors.centerIn: parent
                        spacing: 2
                        IconImage {
                            source: "qrc:/Quorvel/assets/icons/display_tile.svg"
                            sourceSize: Qt.size(28, 28)
                            color: tile.selected ? picker.Material.primary : picker.Material.foreground
                            Layout.alignment: Qt.AlignHCenter
                        }
                        Label {
                            text: tile.modelData.width + "×" + tile.modelData.height
                            font.pixelSize: 13
                            Layout.alignment: Qt.AlignHCenter
                        }
                        Label {
                            text: qsTr("Monitor %1").arg(tile.modelData.index)
                                  + (tile.modelData.primary ? " (" + qsTr("primary") + ")" : "")
                            font.pixelSize: 12
                            opacity: 0.8
                            elide: Text.ElideRight
                            Layout.maximumWidth: 122
                            Layout.alignment: Qt.AlignHCenter
                        }
                    }

                    MouseArea {
                        id: tapArea
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            picker.selection = tile.modelData.index
                            picker.picked(tile.modelData.index)
                        }
                    }
                }
            }
        }
    }
}
