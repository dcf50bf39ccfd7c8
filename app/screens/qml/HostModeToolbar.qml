import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// The host's access-level selector: three segments in the fixed mode order. It always shows
// the session's mode (`mode`, an AccessModeChoice value); a choice is only a request, so a
// refused change leaves the old segment selected.
ToolBar {
    id: bar

    required property AppTheme theme
    property int mode: AccessModeChoice.NoMode

    // AccessModeChoice.ViewOnly or AccessModeChoice.Guide.
    signal modeChosen(int mode)
    // Full Control needs the checks first.
    signal fullControlRequested()

    Material.background: theme.surface
    Material.elevation: 2

    Item {
        id: segments

        readonly property real segmentWidth: Math.max(120, Math.min(180, (bar.width - 32) / 3))
        readonly property real radius: height / 2

        anchors.centerIn: parent
        width: segmentWidth * 3
        height: 40

        Repeater {
            model: [
                { name: "hostModeViewOnly", mode: AccessModeChoice.ViewOnly, label: qsTr("View Only") },
                { name: "hostModeGuide", mode: AccessModeChoice.Guide, label: qsTr("Guide") },
                { name: "hostModeFullControl", mode: AccessModeChoice.FullControl, label: qsTr("Full Control") }
            ]
            delegate: Button {
                id: segment
                required property var modelData
                required property int index
                readonly property bool selected: bar.mode === modelData.mode
                readonly property color fill: selected ? bar.theme.primaryContainer : "transparent"

                objectName: modelData.name
                x: index * segments.segmentWidth
                width: segments.segmentWidth
                height: segments.height
                topInset: 0
                bottomInset: 0
                text: modelData.label
                flat: true
                checkable: false
                Material.foreground: selected ? bar.theme.onPrimaryContainer : bar.theme.onSurface
                // The outer ends are rounded; the inner edges stay square.
                background: Item {
                    Rectangle {
                        anchors.fill: parent
                        radius: segment.index === 1 ? 0 : segments.radius
                        color: segment.fill
                    }
                    Rectangle {
                        visible: segment.index !== 1
                        x: segment.index === 0 ? parent.width / 2 : 0
                        width: parent.width / 2
                        height: parent.height
                        color: segment.fill
                    }
                }
                onClicked: {
                    // Choosing the selected segment changes nothing.
                    if (selected)
                        return
                    if (modelData.mode === AccessModeChoice.FullControl)
                        bar.fullControlRequested()
                    else
                        bar.modeChosen(modelData.mode)
                }
            }
        }

        // One outline around all three, with dividers between them.
        Rectangle {
            anchors.fill: parent
            radius: segments.radius
            color: "transparent"
            border.width: 1
            border.color: bar.theme.outline
        }
        Repeater {
            model: 2
            Rectangle {
                required property int index
                x: (index + 1) * segments.segmentWidth
                width: 1
                height: segments.height
                color: bar.theme.outline
            }
        }
    }
}
