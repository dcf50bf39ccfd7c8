import QtQuick

// Takes the place of the controls' elevation effect when the window is drawn without a GPU (the
// app swaps it in, see render_backend.h): the control's background is shown as it is, over a
// plain shadow of rectangles, where the original would draw it through a shader and software
// drawing would leave it out.
Item {
    id: effect

    // The original effect's properties: the layer sets `source`, the control the others.
    property var source
    property int elevation: 0
    property bool fullWidth: false
    property bool fullHeight: false
    readonly property Item sourceItem: source ? source.sourceItem : null
    readonly property real sourceRadius: sourceItem && sourceItem.radius ? sourceItem.radius : 0
    readonly property real drop: Math.min(elevation, 8) / 2

    Rectangle {
        visible: effect.elevation > 0
        x: effect.fullWidth ? 0 : -1
        y: effect.fullHeight ? 0 : -1
        width: parent.width - 2 * x
        height: parent.height - 2 * y
        radius: effect.sourceRadius + 1
        color: Qt.rgba(0, 0, 0, 0.08)
    }
    Rectangle {
        visible: effect.elevation > 0
        y: effect.drop
        width: parent.width
        height: parent.height
        radius: effect.sourceRadius
        color: Qt.rgba(0, 0, 0, 0.16)
    }
    ShaderEffectSource {
        anchors.fill: parent
        sourceItem: effect.sourceItem
    }
}
