import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// The sessions held with one saved device, newest first.
Page {
    id: page
    objectName: "deviceActivityScreen"

    required property AppContainer app
    required property AppTheme theme
    required property string deviceId
    required property string deviceName
    required property string deviceCode

    background: Rectangle { color: page.theme.surface }

    DeviceActivityModel {
        id: activity
        app: page.app
        deviceId: page.deviceId
    }

    header: ToolBar {
        Material.background: page.theme.surface
        Material.foreground: page.theme.onSurface
        Material.elevation: 0
        implicitHeight: 64
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "activityBackButton"
                icon.source: "qrc:/Quorvel/assets/icons/nav_back.svg"
                onClicked: page.StackView.view.pop()
            }
            ColumnLayout {
                spacing: 0
                Layout.fillWidth: true
                Label {
                    objectName: "activityTitle"
                    text: page.deviceName
                    font.pixelSize: 20
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Label {
                    objectName: "activityCode"
                    text: Formats.deviceCode(page.deviceCode)
                    font.pixelSize: 13
                    opacity: 0.72
                    Layout.fillWidth: true
                }
            }
        }
    }

    BusyIndicator {
        objectName: "activitySpinner"
        anchors.centerIn: parent
        running: activity.loading
        visible: activity.loading
    }

    Label {
        objectName: "activityEmptyLabel"
        anchors.centerIn: parent
        visible: !activity.loading && activity.count === 0
        text: qsTr("No sessions recorded yet.")
        opacity: 0.72
    }

    ListView {
        id: list
        objectName: "activityList"
        anchors.fill: parent
        visible: !activity.loading && activity.count > 0
        clip: true
        model: activity
        ScrollBar.vertical: ScrollBar { }
        delegate: ItemDelegate {
            id: entry
            required property bool asHost
            required property string title
            required property string subtitle
            required property int index
            objectName: "activityEntry" + index
            width: Math.min(720, list.width)
            x: (list.width - width) / 2
            hoverEnabled: false
            padding: 16
            contentItem: RowLayout {
                spacing: 16
                IconImage {
                    source: entry.asHost ? "qrc:/Quorvel/assets/icons/screen_share.svg"
                                         : "qrc:/Quorvel/assets/icons/connected_screen.svg"
                    sourceSize: Qt.size(24, 24)
                    color: entry.Material.foreground
                    opacity: 0.8
                }
                ColumnLayout {
                    spacing: 2
                    Layout.fillWidth: true
                    Label {
                        text: entry.title
                        font.pixelSize: 16
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                    }
                    Label {
                        text: entry.subtitle
                        font.pixelSize: 13
                        opacity: 0.72
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                    }
                }
            }
            MenuSeparator {
                visible: entry.index < activity.count - 1
                anchors.bottom: parent.bottom
                width: parent.width
                padding: 0
            }
        }
    }
}
