import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// The first and lowest screen: the two roles of a session.
Page {
    id: home
    objectName: "homeScreen"

    required property AppContainer app
    required property AppTheme theme

    // Opens a role screen: the session state is reset before the push and again when the
    // screen has been popped (see StackView.onActivated below).
    function openRole(component, properties) {
        if (component.status !== Component.Ready) {
            console.warn("role screen unavailable:", component.errorString())
            return
        }
        if (!homeModel.openRole())
            return
        home.StackView.view.push(component, properties)
    }

    // With a code the controller screen connects at once.
    function openController(code) {
        openRole(Qt.createComponent("ControllerScreen.qml"),
                 { app: home.app, theme: home.theme, initialCode: code })
    }

    HomeViewModel {
        id: homeModel
        app: home.app
    }

    Component {
        id: hostComponent
        HostScreen {
            app: home.app
            theme: home.theme
        }
    }

    Component {
        id: settingsComponent
        SettingsScreen { }
    }
    Component {
        id: activityComponent
        DeviceActivityScreen { }
    }

    StackView.onActivated: homeModel.roleClosed()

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
            ToolButton {
                objectName: "settingsButton"
                icon.source: "qrc:/Quorvel/assets/icons/settings.svg"
                ToolTip.visible: hovered
                ToolTip.text: qsTr("Settings")
                onClicked: home.StackView.view.push(settingsComponent,
                                                    { app: home.app, theme: home.theme })
            }
        }
    }

    footer: Pane {
        Material.background: home.theme.surface
        padding: 4
        DeveloperCredit {
            objectName: "developerCredit"
            width: parent.width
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

            Button {
                objectName: "shareButton"
                text: qsTr("Share my device")
                icon.source: "qrc:/Quorvel/assets/icons/screen_share.svg"
                highlighted: true
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                onClicked: home.openRole(hostComponent, {})
            }

            Button {
                objectName: "connectButton"
                text: qsTr("Connect to another device")
                icon.source: "qrc:/Quorvel/assets/icons/connected_screen.svg"
                flat: true
                Layout.fillWidth: true
                Layout.preferredHeight: 56
                onClicked: home.openController("")
                background: Rectangle {
                    radius: 4
                    color: "transparent"
                    border.width: 1
                    border.color: home.theme.outline
                }
            }

            RecentDevicesList {
                objectName: "recentDevicesList"
                app: home.app
                theme: home.theme
                // Presence is asked for only while home is the page on screen.
                active: home.StackView.status === StackView.Active
                        && home.Window.visibility !== Window.Hidden
                        && home.Window.visibility !== Window.Minimized
                Layout.fillWidth: true
                onConnectRequested: code => home.openController(code)
                onActivityRequested: (deviceId, name, code) => home.StackView.view.push(
                    activityComponent, { app: home.app, theme: home.theme, deviceId: deviceId,
                                         deviceName: name, deviceCode: code })
            }
        }
    }
}
