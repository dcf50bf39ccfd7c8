import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// The first and lowest screen: the two roles of a session.
Page {
    id: home

    required property AppContainer app
    required property AppTheme theme

    background: Rectangle { color: home.theme.surface }

    header: ToolBar {
        Material.background: home.theme.surface
        Material.foreground: home.theme.onSurface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            spacing: 12
            Image {
                source: "qrc:/Quorvel/assets/branding/quorvel_logo.png"
                sourceSize: Qt.size(32, 32)
                Layout.preferredWidth: 32
                Layout.preferredHeight: 32
            }
            Label {
                text: "Quorvel"
                font.pixelSize: 22
                Layout.fillWidth: true
            }
        }
    }

    Flickable {
        id: body
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 64
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            // Never wider than 560 logical pixels, always centred.
            width: Math.min(560, body.width - 48)
            x: (body.width - width) / 2
            spacing: 16

            Item { Layout.preferredHeight: 32 }

            Image {
                source: "qrc:/Quorvel/assets/branding/quorvel_logo.png"
                sourceSize: Qt.size(120, 120)
                Layout.preferredWidth: 120
                Layout.preferredHeight: 120
                Layout.alignment: Qt.AlignHCenter
            }

            Label {
                text: "Quorvel"
                font.pixelSize: 32
                Layout.alignment: Qt.AlignHCenter
                Layout.bottomMargin: 16
            }

            // The role screens are not part of this build yet; the buttons stay visibly
            // unavailable rather than pretending to open something.
            Button {
                objectName: "shareButton"
                text: qsTr("Share my device")
                icon.source: "qrc:/Quorvel/assets/icons/screen_share.svg"
                highlighted: true
                enabled: false
                Layout.fillWidth: true
                Layout.preferredHeight: 56
            }

            Button {
                objectName: "connectButton"
                text: qsTr("Connect to another device")
                icon.source: "qrc:/Quorvel/assets/icons/connected_screen.svg"
                flat: true
                enabled: false
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                background: Rectangle {
                    radius: 4
                    color: "transparent"
                    border.width: 1
                    border.color: home.theme.outline
                    opacity: parent.enabled ? 1 : 0.5
                }
            }
        }
    }
}
