import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// "Share this device": starts hosting when it opens, shows the code (large and as a QR code),
// the progress, and the monitor choice while nobody is connected. The decisions about each
// request are made by HostScreenModel; this page opens the dialogs it asks for.
Page {
    id: hostScreen
    objectName: "hostScreen"

    required property AppContainer app
    required property AppTheme theme
    readonly property alias viewModel: hostModel

    function stopSharing() {
        hostModel.close()
        if (hostScreen.StackView.view)
            hostScreen.StackView.view.pop(null)
    }

    function pushSessionScreen() {
        const stack = hostScreen.StackView.view
        const component = Qt.createComponent("SessionScreen.qml")
        if (!stack || component.status !== Component.Ready) {
            if (component.status === Component.Error)
                console.warn("session screen unavailable:", component.errorString())
            hostModel.sessionScreenClosed()
            return
        }
        stack.push(component, { app: hostScreen.app, theme: hostScreen.theme })
    }

    function statusText(status) {
        switch (status) {
        case HostScreenModel.Starting: return qsTr("Starting…")
        case HostScreenModel.WaitingForController: return qsTr("Waiting for a controller to connect…")
        case HostScreenModel.ReviewingRequest: return qsTr("Controller connected — review the request.")
        case HostScreenModel.Connecting: return qsTr("Establishing secure connection…")
        case HostScreenModel.Connected: return qsTr("Connected.")
        case HostScreenModel.Ended: return qsTr("Session ended.")
        default: return qsTr("Connection error.")
        }
    }

    HostScreenModel {
        id: hostModel
        app: hostScreen.app
    }

    background: Rectangle { color: hostScreen.theme.surface }

    header: ToolBar {
        Material.background: hostScreen.theme.surface
        Material.foreground: hostScreen.theme.onSurface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "hostBackButton"
                icon.source: "qrc:/Quorvel/assets/icons/arrow_back.svg"
                onClicked: hostScreen.stopSharing()
            }
            Label {
                text: qsTr("Share this device")
                font.pixelSize: 22
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
    }

    Flickable {
        id: body
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        clip: true
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: Math.min(640, body.width - 48)
            x: (body.width - width) / 2
            y: 24
            spacing: 16

            BusyIndicator {
                visible: hostModel.code === ""
                running: visible
                Layout.alignment: Qt.AlignHCenter
            }

            Label {
                objectName: "hostCodeLabel"
                visible: hostModel.code !== ""
                text: hostModel.code
                // Large enough to read across a desk, never wider than the column.
                font.pixelSize: Math.max(32, Math.min(64, column.width / 8))
                font.weight: Font.Medium
                font.letterSpacing: 4
                color: hostScreen.theme.primary
                Layout.alignment: Qt.AlignHCenter
            }

            QrCodeItem {
                objectName: "hostQrCode"
                visible: hostModel.code !== ""
                text: hostModel.code
                // Shrinks on small windows so the status and the button stay in view.
                readonly property int side: Math.max(132, Math.min(264, hostScreen.height / 3))
                Layout.preferredWidth: side
                Layout.preferredHeight: side
                Layout.alignment: Qt.AlignHCenter
            }

            Label {
                objectName: "hostStatusLabel"
                visible: hostModel.code !== ""
                text: hostScreen.statusText(hostModel.status)
                font.pixelSize: 17
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                Layout.fillWidth: true
            }

            MonitorPicker {
                visible: choosable && hostModel.code !== "" && hostModel.choosingMonitor
                selection: 0
                onPicked: index => hostModel.selectMonitor(index)
                Layout.alignment: Qt.AlignHCenter
                Layout.maximumWidth: column.width
                Layout.preferredWidth: Math.min(implicitWidth, column.width)
                Layout.preferredHeight: visible ? implicitHeight : 0
            }

            Button {
                objectName: "stopSharingButton"
                text: qsTr("Stop sharing")
                flat: true
                Layout.alignment: Qt.AlignHCenter
                Layout.preferredWidth: Math.min(320, column.width)
                Layout.preferredHeight: 48
                Layout.topMargin: 8
                onClicked: hostScreen.stopSharing()
                background: Rectangle {
                    radius: 4
                    color: "transparent"
                    border.width: 1
                    border.color: hostScreen.theme.outline
                }
            }
        }
    }

    AppSnackBar { id: snackBar }

    ConsentDialog {
        id: consentDialog
        onDecided: choice => hostModel.answerConsent(choice)
    }

    PinChallengeHostDialog {
        id: pinDialog
        controller: hostModel.controller
        onFinished: granted => hostModel.answerPinChallenge(granted)
    }

    Connections {
        target: hostModel
        function onConsentRequested() { consentDialog.ask() }
        function onPinChallengeRequested() { pinDialog.start() }
        function onNotice(text) { snackBar.show(text) }
        function onDialogsChanged() {
            if (!hostModel.consentDialogOpen && consentDialog.visible)
                consentDialog.close()
            if (!hostModel.pinDialogOpen && pinDialog.visible)
                pinDialog.close()
        }
        function onCloseRoutesAbove() {
            const stack = hostScreen.StackView.view
            if (stack && stack.currentItem !== hostScreen && hostScreen.StackView.index >= 0)
                stack.pop(hostScreen)
        }
        function onOpenSessionScreen() { hostScreen.pushSessionScreen() }
    }

    // Back on top after the session screen closed.
    StackView.onActivated: {
        if (hostModel.sessionOpen)
            hostModel.sessionScreenClosed()
    }
}
