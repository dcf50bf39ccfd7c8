import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// Enter the other device's code and connect; shows the attempt's progress, hands PIN requests
// to the PIN dialog and pushes the session screen once connected. The decisions live in
// ControllerScreenModel.
Page {
    id: page
    objectName: "controllerScreen"

    required property AppContainer app
    required property AppTheme theme
    property string initialCode: ""

    readonly property color errorColor: theme.dark ? "#FFB4AB" : "#BA1A1A"

    background: Rectangle { color: page.theme.surface }

    ControllerScreenModel {
        id: model
        app: page.app
        initialCode: page.initialCode
    }

    Connections {
        target: model
        function onShowPinDialog() { pinDialog.openFresh() }
        function onClosePinDialog() { pinDialog.dismiss() }
        function onOpenSessionPage() { page.openSessionPage() }
    }

    function openSessionPage() {
        const view = page.StackView.view
        if (!view) {
            model.sessionPageClosed()
            return
        }
        const item = view.push(sessionPage, { app: page.app, theme: page.theme })
        if (item)
            item.pageRemoved.connect(model.sessionPageClosed)
        else
            model.sessionPageClosed()
    }

    // The code field has the keyboard whenever the form comes to the front.
    StackView.onActivated: if (!model.busy) codeField.forceActiveFocus()

    Component {
        id: sessionPage
        SessionScreen { }
    }

    // The scanned text goes into the field as it is and connects; nothing when this screen
    // closed meanwhile.
    function scanQrCode() {
        const item = page.StackView.view.push(qrScanPage, { theme: page.theme })
        if (item)
            item.scanned.connect(text => {
                model.code = text
                model.connectToDevice()
            })
    }

    Component {
        id: qrScanPage
        QrScanPage { }
    }

    header: ToolBar {
        Material.background: page.theme.surface
        Material.foreground: page.theme.onSurface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                icon.source: "qrc:/Quorvel/assets/icons/nav_back.svg"
                visible: page.StackView.index > 0
                onClicked: page.StackView.view.pop()
            }
            Label {
                text: qsTr("Connect to a device")
                font.pixelSize: 20
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.leftMargin: page.StackView.index > 0 ? 0 : 16
            }
        }
    }

    // Form: while no attempt is running (idle or ended).
    Flickable {
        id: form
        anchors.fill: parent
        visible: !model.busy
        contentWidth: width
        contentHeight: formColumn.implicitHeight + 64
        clip: true
        ScrollBar.vertical: ScrollBar { }

        ColumnLayout {
            id: formColumn
            width: Math.min(480, form.width - 48)
            x: (form.width - width) / 2
            y: 32
            spacing: 12

            Label {
                text: qsTr("Session code")
                font.pixelSize: 14
                color: page.theme.onSurfaceVariant
            }
            TextField {
                id: codeField
                objectName: "codeField"
                Layout.fillWidth: true
                placeholderText: qsTr("Session code")
                maximumLength: 9
                inputMethodHints: Qt.ImhPreferNumbers
                font.pixelSize: 22
                font.letterSpacing: 2
                text: model.code
                onTextEdited: model.code = text
                // Enter does not connect: only the button does.
            }
            Label {
                Layout.alignment: Qt.AlignRight
                text: codeField.length + "/9"
                font.pixelSize: 12
                color: page.theme.onSurfaceVariant
            }
            Label {
                objectName: "controllerErrorLabel"
                Layout.fillWidth: true
                visible: model.errorText !== ""
                text: model.errorText
                color: page.errorColor
                wrapMode: Text.Wrap
            }
            Button {
                objectName: "controllerConnectButton"
                Layout.fillWidth: true
                Layout.preferredHeight: 52
                text: qsTr("Connect")
                enabled: model.canConnect
                // Filled in the theme's primary colour with its own text colour (readable in
                // both themes).
                Material.background: enabled ? page.theme.primary : undefined
                Material.foreground: page.theme.onPrimary
                onClicked: model.connectToDevice()
            }
            Button {
                objectName: "scanQrButton"
                Layout.fillWidth: true
                Layout.preferredHeight: 52
                text: qsTr("Scan QR code")
                icon.source: "qrc:/Quorvel/assets/icons/qr_scanner.svg"
                flat: true
                onClicked: page.scanQrCode()
                background: Rectangle {
                    radius: 4
                    color: "transparent"
                    border.width: 1
                    border.color: page.theme.outline
                }
            }
            Button {
                objectName: "findOnNetworkButton"
                Layout.fillWidth: true
                Layout.preferredHeight: 52
                text: qsTr("Find on this network")
                icon.source: "qrc:/Quorvel/assets/icons/lan_broadcast.svg"
                flat: true
                onClicked: lanSheet.open()
                background: Rectangle {
                    radius: 4
                    color: "transparent"
                    border.width: 1
                    border.color: page.theme.outline
                }
            }
            Button {
                objectName: "wakeOnLanButton"
                Layout.alignment: Qt.AlignHCenter
                text: qsTr("Wake a sleeping device (LAN only)")
                icon.source: "qrc:/Quorvel/assets/icons/wake_power.svg"
                flat: true
                onClicked: wakeModel.open()
            }
        }
    }

    // Busy: an attempt is running (or failed and waits for Cancel).
    ColumnLayout {
        anchors.centerIn: parent
        width: Math.min(480, page.width - 48)
        visible: model.busy
        spacing: 20

        BusyIndicator {
            Layout.alignment: Qt.AlignHCenter
            running: model.busy
        }
        Label {
            objectName: "controllerStatusLabel"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: model.statusLabel
            font.pixelSize: 16
        }
        Button {
            objectName: "controllerCancelButton"
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("Cancel")
            flat: true
            onClicked: model.cancel()
            background: Rectangle {
                implicitWidth: 120
                implicitHeight: 40
                radius: 4
                color: "transparent"
                border.width: 1
                border.color: page.theme.outline
            }
        }
    }

    // Finding the device on the local network, and waking it.
    LanDiscoverySheetModel {
        id: lanModel
        app: page.app
        onHostChosen: (code) => {
            model.code = code
            model.connectToDevice()
        }
    }
    WakeOnLanDialogModel {
        id: wakeModel
        app: page.app
        onShowDialog: wakeDialog.openFresh()
        onNotice: (text) => snackBar.show(text)
    }
    LanDiscoverySheet {
        id: lanSheet
        model: lanModel
        theme: page.theme
    }
    WakeOnLanDialog {
        id: wakeDialog
        model: wakeModel
        theme: page.theme
        onFinished: (mac) => wakeModel.wake(mac)
    }
    AppSnackBar {
        id: snackBar
    }

    PinEntryDialog {
        id: pinDialog
        onFinished: (submitted, text) => model.pinDialogClosed(submitted, text)
    }
}
