import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// The host's access-level selector: three segments in the fixed mode order. It always shows
// the session's mode (`mode`, -1 for none); a choice is only a request, so a refused change
// leaves the old segment selected.
ToolBar {
    id: bar

    required property AppTheme theme
    property int mode: -1

    // View Only (0) or Guide (1).
    signal modeChosen(int mode)
    // Full Control needs the checks first.
    signal fullControlRequested()

    Material.background: theme.surface
    Material.elevation: 2

    Row {
        anchors.centerIn: parent
        spacing: 0

        Repeater {
            model: [
                { name: "hostModeViewOnly", label: qsTr("View Only") },
                { name: "hostModeGuide", label: qsTr("Guide") },
                { name: "hostModeFullControl", label: qsTr("Full Control") }
            ]
            delegate: Button {
                required property var modelData
                required property int index
                readonly property bool selected: bar.mode === index

                objectName: modelData.name
                text: modelData.label
                flat: true
                checkable: false
                width: Math.max(implicitWidth, Math.min(180, (bar.width - 32) / 3))
                Material.foreground: selected ? bar.theme.onPrimaryContainer : bar.theme.onSurface
                background: Rectangle {
                    implicitHeight: 40
                    color: parent.selected ? bar.theme.primaryContainer : "transparent"
                    border.width: 1
                    border.color: bar.theme.outline
                    radius: 0
                }
                onClicked: {
                    // Choosing the selected segment changes nothing.
                    if (selected)
                        return
                    if (index === 2)
                        bar.fullControlRequested()
                    else
                        bar.modeChosen(index)
                }
            }
        }
    }
}
