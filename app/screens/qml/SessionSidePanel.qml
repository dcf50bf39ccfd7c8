import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Dialogs
import QtQuick.Layouts
import Quorvel

// The session's chat and files as a modal bottom sheet: opens at 60 % of the window's height,
// dragged by its handle between 30 % and 90 %, closes when dragged down to the minimum. Made
// each time it opens (its model keeps only what happens while it is open).
Popup {
    id: sheet
    objectName: "sessionSidePanel"

    required property ChatFilesFeature feature
    required property AppTheme theme

    property real fraction: 0.6
    readonly property real parentHeight: parent ? parent.height : 600

    modal: true
    // Takes the keyboard from the session view, so Escape closes it.
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    x: 0
    width: parent ? parent.width : 400
    height: parentHeight * fraction
    y: parentHeight - height
    padding: 0
    Material.elevation: 8
    background: Rectangle {
        color: sheet.theme.surface
        radius: 16
        // Square lower corners.
        Rectangle {
            anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
            height: parent.radius
            color: parent.color
        }
    }

    SessionSidePanelModel {
        id: panel
        feature: sheet.feature
    }

    FileDialog {
        id: fileDialog
        objectName: "sendFileDialog"
        title: qsTr("Send a file")
        fileMode: FileDialog.OpenFile
        currentFolder: panel.pickerFolder
        parentWindow: sheet.Window.window
        onAccepted: panel.sendFile(selectedFile)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // The drag handle.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: 24
            Rectangle {
                anchors.centerIn: parent
                width: 32
                height: 4
                radius: 2
                color: sheet.theme.onSurface
                opacity: 0.4
            }
            DragHandler {
                id: drag
                target: null
                yAxis.enabled: true
                xAxis.enabled: false
                property real startFraction: 0.6
                onActiveChanged: if (active) startFraction = sheet.fraction
                onTranslationChanged: {
                    const f = startFraction - translation.y / sheet.parentHeight
                    sheet.fraction = Math.max(0.3, Math.min(0.9, f))
                    if (f <= 0.3)
                        sheet.close()
                }
            }
        }

        TabBar {
            id: tabs
            Layout.fillWidth: true
            TabButton {
                objectName: "chatTab"
                text: qsTr("Chat")
            }
            TabButton {
                objectName: "filesTab"
                text: qsTr("Files")
            }
        }

        StackLayout {
            currentIndex: tabs.currentIndex
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Chat.
            ColumnLayout {
                spacing: 0
                ListView {
                    id: conversation
                    objectName: "chatList"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    clip: true
                    model: panel.messages
                    onCountChanged: positionViewAtEnd()
                    ScrollBar.vertical: ScrollBar {}
                    delegate: ItemDelegate {
                        id: message
                        required property string body
                        required property bool own
                        required property string subtitle
                        width: ListView.view.width
                        padding: 8
                        contentItem: RowLayout {
                            spacing: 16
                            Image {
                                source: message.own ? "qrc:/Quorvel/assets/icons/person.svg"
                                            : "qrc:/Quorvel/assets/icons/person_outline.svg"
                                sourceSize: Qt.size(24, 24)
                                Layout.alignment: Qt.AlignTop
                            }
                            ColumnLayout {
                                spacing: 2
                                Layout.fillWidth: true
                                Label {
                                    text: message.body
                                    wrapMode: Text.Wrap
                                    Layout.fillWidth: true
                                }
                                Label {
                                    text: message.subtitle
                                    opacity: 0.7
                                    font.pixelSize: 12
                                }
                            }
                        }
                    }
                }
                RowLayout {
                    Layout.fillWidth: true
                    Layout.margins: 8
                    TextField {
                        id: messageField
                        objectName: "messageField"
                        placeholderText: qsTr("Message…")
                        Layout.fillWidth: true
                        onAccepted: sendButton.send()
                    }
                    ToolButton {
                        id: sendButton
                        objectName: "sendMessageButton"
                        icon.source: "qrc:/Quorvel/assets/icons/send.svg"
                        function send() {
                            if (panel.sendMessage(messageField.text))
                                messageField.clear()
                        }
                        onClicked: send()
                    }
                }
            }

            // Files.
            ScrollView {
                clip: true
                contentWidth: availableWidth
                ColumnLayout {
                    width: parent.width
                    spacing: 8
                    Switch {
                        objectName: "clipboardSyncSwitch"
                        text: qsTr("Sync clipboard (text and images)")
                        checked: panel.clipboardSync
                        onToggled: panel.clipboardSync = checked
                        Layout.leftMargin: 8
                    }
                    MenuSeparator { Layout.fillWidth: true }
                    Button {
                        objectName: "sendFileButton"
                        text: qsTr("Send a file")
                        icon.source: "qrc:/Quorvel/assets/icons/upload.svg"
                        highlighted: true
                        Layout.leftMargin: 16
                        onClicked: fileDialog.open()
                    }
                    Repeater {
                        model: panel.transfers
                        delegate: ItemDelegate {
                            id: row
                            required property string fileName
                            required property bool incoming
                            required property real fraction
                            required property string percentText
                            required property bool failed
                            required property string failureText
                            required property string bytesText
                            required property int index
                            Layout.fillWidth: true
                            padding: 8
                            contentItem: RowLayout {
                                spacing: 16
                                Image {
                                    source: row.incoming ? "qrc:/Quorvel/assets/icons/download.svg"
                                                         : "qrc:/Quorvel/assets/icons/upload.svg"
                                    sourceSize: Qt.size(24, 24)
                                }
                                ColumnLayout {
                                    spacing: 4
                                    Layout.fillWidth: true
                                    Label {
                                        text: row.fileName
                                        elide: Text.ElideMiddle
                                        Layout.fillWidth: true
                                    }
                                    ProgressBar {
                                        visible: !row.failed
                                        value: row.fraction
                                        Layout.fillWidth: true
                                    }
                                    Label {
                                        visible: !row.failed
                                        text: row.bytesText
                                        opacity: 0.7
                                        font.pixelSize: 12
                                    }
                                    Label {
                                        visible: row.failed
                                        text: row.failureText
                                        color: "#D32F2F"
                                    }
                                }
                                Label {
                                    objectName: "transferPercent" + row.index
                                    text: row.percentText
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
