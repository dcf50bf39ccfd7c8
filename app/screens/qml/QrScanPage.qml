import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// The camera's picture, scanned for the host's QR code; the first text read is handed back
// once through `scanned` and the page closes. Without a camera the page says so and sends the
// user back to type the code.
Page {
    id: page
    objectName: "qrScanPage"

    required property AppTheme theme

    signal scanned(string text)

    background: Rectangle { color: scanner.cameraAvailable ? "black" : page.theme.surface }

    QrScannerModel {
        id: scanner
        onDetected: text => {
            page.scanned(text)
            const view = page.StackView.view
            if (view && view.currentItem === page)
                view.pop()
        }
    }

    header: ToolBar {
        Material.background: page.theme.surface
        Material.foreground: page.theme.onSurface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "qrBackButton"
                icon.source: "qrc:/Quorvel/assets/icons/nav_back.svg"
                onClicked: page.StackView.view.pop()
            }
            Label {
                text: qsTr("Scan host QR code")
                font.pixelSize: 22
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
        }
    }

    // The camera runs only while it exists and the page is on top.
    Loader {
        id: cameraView
        anchors.fill: parent
        active: scanner.cameraAvailable && page.StackView.status === StackView.Active
        sourceComponent: CameraScanView { scanner: scanner }
    }

    ColumnLayout {
        objectName: "qrNoCamera"
        anchors.centerIn: parent
        width: Math.min(480, page.width - 48)
        visible: !scanner.cameraAvailable
        spacing: 16

        IconImage {
            source: "qrc:/Quorvel/assets/icons/no_camera.svg"
            sourceSize: Qt.size(56, 56)
            color: page.theme.onSurfaceVariant
            Layout.alignment: Qt.AlignHCenter
        }
        Label {
            objectName: "qrNoCameraLabel"
            text: qsTr("No camera found on this device.")
            font.pixelSize: 18
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            text: qsTr("Type the nine-digit code shown on the other device instead.")
            opacity: 0.72
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Button {
            objectName: "qrTypeInsteadButton"
            text: qsTr("Type the code")
            icon.source: "qrc:/Quorvel/assets/icons/keyboard_type.svg"
            highlighted: true
            Layout.alignment: Qt.AlignHCenter
            onClicked: page.StackView.view.pop()
        }
    }
}
