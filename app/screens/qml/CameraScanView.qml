import QtQuick
import QtMultimedia
import Quorvel

// The camera's picture with an aiming square; every frame it shows also goes to `scanner`.
Item {
    id: view

    required property QrScannerModel scanner
    property bool cameraActive: true
    readonly property alias videoOutput: output

    CaptureSession {
        camera: Camera { active: view.cameraActive }
        videoOutput: output
    }
    VideoOutput {
        id: output
        anchors.fill: parent
        fillMode: VideoOutput.PreserveAspectCrop
        Component.onCompleted: view.scanner.videoSink = output.videoSink
        Component.onDestruction: view.scanner.videoSink = null
    }
    Rectangle {
        anchors.centerIn: parent
        width: Math.min(parent.width, parent.height) * 0.6
        height: width
        color: "transparent"
        radius: 12
        border.width: 3
        border.color: "white"
        opacity: 0.8
    }
}
