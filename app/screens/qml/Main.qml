import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    id: window
    title: "Quorvel"
    width: 1280
    height: 720
    visible: false
}
