import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts

// One row of a settings list: an icon, a title, an optional subtitle and an optional control
// at the end (a switch, a button).
ItemDelegate {
    id: tile

    property url iconSource
    // Pictures in their own colours (the logo) are not tinted like the line icons.
    property bool tintIcon: true
    property int iconSize: 24
    property string title
    property string subtitle
    default property alias trailing: trailingSlot.data

    Layout.fillWidth: true
    padding: 16
    topPadding: 12
    bottomPadding: 12

    contentItem: RowLayout {
        spacing: 16
        IconImage {
            visible: tile.iconSource.toString() !== ""
            source: tile.iconSource
            sourceSize: Qt.size(tile.iconSize, tile.iconSize)
            Layout.preferredWidth: tile.iconSize
            Layout.preferredHeight: tile.iconSize
            color: tile.tintIcon ? tile.Material.foreground : "transparent"
            opacity: tile.tintIcon ? 0.8 : 1
            Layout.alignment: Qt.AlignVCenter
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Label {
                text: tile.title
                font.pixelSize: 16
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Label {
                visible: tile.subtitle !== ""
                text: tile.subtitle
                font.pixelSize: 13
                opacity: 0.72
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Item {
            id: trailingSlot
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            visible: children.length > 0
            Layout.alignment: Qt.AlignVCenter
        }
    }
}
