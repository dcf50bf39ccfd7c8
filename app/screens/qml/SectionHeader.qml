import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// A divider and the title of the next section of a settings list.
ColumnLayout {
    id: header
    property string text
    Layout.fillWidth: true
    Layout.topMargin: 8
    spacing: 8
    MenuSeparator { Layout.fillWidth: true; padding: 0 }
    Label {
        text: header.text
        font.pixelSize: 16
        font.weight: Font.Medium
        color: header.Material.accent
        Layout.leftMargin: 16
        Layout.fillWidth: true
    }
}
