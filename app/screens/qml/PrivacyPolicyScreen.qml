import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// How the app treats the user's data, in short, with the address of the full policy.
Page {
    id: page
    objectName: "privacyPolicyScreen"

    required property AppTheme theme

    background: Rectangle { color: page.theme.surface }

    AppSnackBar { id: snack }
    LinkOpener { id: links; snackBar: snack }

    header: ToolBar {
        Material.background: page.theme.surface
        Material.foreground: page.theme.onSurface
        Material.elevation: 0
        RowLayout {
            anchors.fill: parent
            spacing: 4
            ToolButton {
                objectName: "privacyBackButton"
                icon.source: "qrc:/Quorvel/assets/icons/nav_back.svg"
                onClicked: page.StackView.view.pop()
            }
            Label {
                text: qsTr("Privacy policy")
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
        ScrollBar.vertical: ScrollBar { }

        ColumnLayout {
            id: column
            width: Math.min(720, body.width - 48)
            x: (body.width - width) / 2
            y: 24
            spacing: 20

            Label {
                objectName: "privacyStatement"
                text: qsTr("Quorvel has no accounts, no ads, no analytics and no tracking.")
                font.pixelSize: 18
                font.weight: Font.Medium
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }

            Repeater {
                model: [
                    { icon: "lock", text: qsTr("Your screen, input, files, clipboard, chat and voice go directly between the two devices in a session, encrypted by WebRTC. If a direct connection is impossible, the encrypted traffic passes through a relay server that cannot read it. Nothing is stored on a server.") },
                    { icon: "server", text: qsTr("To connect two devices, the signaling server briefly handles the session code, each side's role, a random install ID, the access level and connection-setup data (which includes IP addresses). To keep your permanent code yours, it stores the code with a one-way fingerprint of a random app key, deleted after 90 days unused. It keeps only short operational logs.") },
                    { icon: "phone", text: qsTr("Settings, trusted devices, saved hosts, the activity log and recordings stay on this device and are excluded from cloud backup. You can delete them in Settings.") },
                    { icon: "verified_user", text: qsTr("Nobody can see or control this device unless you accept a request, and only at the access level you choose. Full Control always needs your approval and, from untrusted devices, a PIN.") },
                    { icon: "admin", text: qsTr("Camera is used only to scan QR codes, the microphone only during a voice call you start, screen capture only while you share, and the Accessibility service only to carry out a support person's taps and typing while you have granted Full Control.") },
                    { icon: "no_entry", text: qsTr("We never sell personal data or share it with third parties.") }
                ]
                delegate: RowLayout {
                    required property var modelData
                    spacing: 16
                    Layout.fillWidth: true
                    IconImage {
                        source: "qrc:/Quorvel/assets/icons/" + modelData.icon + ".svg"
                        sourceSize: Qt.size(24, 24)
                        color: page.Material.accent
                        Layout.alignment: Qt.AlignTop
                    }
                    Label {
                        text: modelData.text
                        wrapMode: Text.Wrap
                        font.pixelSize: 15
                        lineHeight: 1.15
                        Layout.fillWidth: true
                    }
                }
            }

            TextEdit {
                objectName: "privacyFullPolicy"
                text: qsTr("Full policy: ") + DeveloperLinks.privacyUrl
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                color: page.Material.foreground
                selectionColor: page.Material.accent
                font.pixelSize: 14
                Layout.fillWidth: true
            }

            Button {
                objectName: "privacyLinkButton"
                flat: true
                font.capitalization: Font.MixedCase
                text: DeveloperLinks.privacyLabel
                icon.source: "qrc:/Quorvel/assets/icons/open_in_new.svg"
                onClicked: links.open(DeveloperLinks.privacyUrl)
            }
        }
    }
}
