import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Quorvel

// App-bar action "Annotation tool" (controller): a menu of Off / Arrow / Circle / Highlight.
// While a tool is chosen, pointer presses over the picture draw instead of controlling.
ToolButton {
    id: button
    // The session's AnnotationFeature.
    required property var feature

    objectName: "annotationToolButton"
    focusPolicy: Qt.NoFocus
    checkable: false
    highlighted: !!feature && feature.toolChosen
    icon.source: "qrc:/Quorvel/assets/icons/draw.svg"
    ToolTip.visible: hovered && !menu.visible
    ToolTip.text: qsTr("Annotation tool")
    onClicked: menu.popup(button, 0, button.height)

    Menu {
        id: menu
        objectName: "annotationMenu"
        Repeater {
            model: [
                { text: qsTr("Off"), tool: AnnotationFeature.Off },
                { text: qsTr("Arrow"), tool: AnnotationFeature.Arrow },
                { text: qsTr("Circle"), tool: AnnotationFeature.Circle },
                { text: qsTr("Highlight"), tool: AnnotationFeature.Highlight }
            ]
            MenuItem {
                required property var modelData
                objectName: "annotationTool" + modelData.tool
                text: modelData.text
                height: 48
                checkable: true
                checked: !!button.feature && button.feature.tool === modelData.tool
                onTriggered: if (button.feature) button.feature.tool = modelData.tool
            }
        }
    }
}
