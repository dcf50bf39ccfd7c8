import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// The preferences, this device's code, the trusted controllers, privacy and About. Every list
// on it is read when the page is built; "Delete all local data" replaces the page with a fresh
// one, which shows the confirmation message.
Page {
    id: page
    objectName: "settingsScreen"

    required property AppContainer app
    required property AppTheme theme
    // Shown once when the page opens (after a deletion).
    property string notice: ""

    background: Rectangle { color: page.theme.surface }

    Component.onCompleted: if (notice !== "") snack.show(notice)

    SettingsScreenModel {
        id: settingsModel
        app: page.app
        onLocalDataDeleted: text => {
            const view = page.StackView.view
            if (view)
                // By address: a component of this page inside itself would recurse.
                view.replace(page, Qt.resolvedUrl("SettingsScreen.qml"),
                             { app: page.app, theme: page.theme, notice: text },
                             StackView.Immediate)
        }
        onLocalDataDeleteFailed: text => snack.show(text)
    }

    TrustedDevicesModel {
        id: trustedModel
        app: page.app
    }

    Component {
        id: privacyComponent
        PrivacyPolicyScreen { }
    }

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
                objectName: "settingsBackButton"
                icon.source: "qrc:/Quorvel/assets/icons/nav_back.svg"
                visible: page.StackView.index > 0
                onClicked: page.StackView.view.pop()
            }
            Label {
                text: qsTr("Settings")
                font.pixelSize: 22
                elide: Text.ElideRight
                Layout.fillWidth: true
                Layout.leftMargin: page.StackView.index > 0 ? 0 : 16
            }
        }
    }

    Flickable {
        id: body
        objectName: "settingsBody"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 32
        clip: true
        ScrollBar.vertical: ScrollBar { }

        ColumnLayout {
            id: column
            width: Math.min(720, body.width)
            x: (body.width - width) / 2
            spacing: 0

            // 1. Theme: light, system, dark.
            SettingsTile {
                title: qsTr("Theme")
                hoverEnabled: false
                down: false
                Item {
                    id: segments
                    readonly property real radius: height / 2
                    implicitWidth: 168
                    implicitHeight: 40
                    Repeater {
                        model: [
                            { name: "themeLight", mode: ThemeModeChoice.Light, icon: "sun" },
                            { name: "themeSystem", mode: ThemeModeChoice.System, icon: "brightness_auto" },
                            { name: "themeDark", mode: ThemeModeChoice.Dark, icon: "moon" }
                        ]
                        delegate: Button {
                            id: segment
                            required property var modelData
                            required property int index
                            readonly property bool selected: page.app.themeMode.mode === modelData.mode
                            readonly property color fill: selected ? page.theme.primaryContainer : "transparent"
                            objectName: modelData.name
                            x: index * 56
                            width: 56
                            height: segments.height
                            topInset: 0
                            bottomInset: 0
                            flat: true
                            icon.source: "qrc:/Quorvel/assets/icons/" + modelData.icon + ".svg"
                            icon.color: selected ? page.theme.onPrimaryContainer : page.theme.onSurface
                            onClicked: page.app.themeMode.choose(modelData.mode)
                            // The outer ends are rounded; the inner edges stay square.
                            background: Item {
                                Rectangle {
                                    anchors.fill: parent
                                    radius: segment.index === 1 ? 0 : segments.radius
                                    color: segment.fill
                                }
                                Rectangle {
                                    visible: segment.index !== 1
                                    x: segment.index === 0 ? parent.width / 2 : 0
                                    width: parent.width / 2
                                    height: parent.height
                                    color: segment.fill
                                }
                            }
                        }
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: segments.radius
                        color: "transparent"
                        border.width: 1
                        border.color: page.theme.outline
                    }
                    Rectangle { x: 56; width: 1; height: parent.height; color: page.theme.outline }
                    Rectangle { x: 112; width: 1; height: parent.height; color: page.theme.outline }
                }
            }

            // 2. Language.
            SettingsTile {
                title: qsTr("Language")
                hoverEnabled: false
                ComboBox {
                    id: languageBox
                    objectName: "languageBox"
                    // The language codes; their names come from label(), so a change of
                    // language renames the entries without replacing the model.
                    function label(code) {
                        return code === "" ? qsTr("System") : code === "en" ? "English" : "বাংলা"
                    }
                    implicitWidth: 180
                    model: ["", "en", "bn"]
                    currentIndex: Math.max(0, model.indexOf(page.app.appLocale.languageCode))
                    displayText: label(model[currentIndex])
                    onActivated: index => page.app.appLocale.choose(model[index])
                    delegate: MenuItem {
                        required property var modelData
                        required property int index
                        width: ListView.view ? ListView.view.width : implicitWidth
                        text: languageBox.label(modelData)
                        highlighted: languageBox.highlightedIndex === index
                    }
                }
            }

            // 3, 4. The two switches.
            SettingsTile {
                objectName: "idleTile"
                title: qsTr("Switch to View Only when idle")
                subtitle: qsTr("When you are being helped: after 5 minutes without any input from the helper, control drops to View Only.")
                onClicked: page.app.idleViewOnly.choose(!page.app.idleViewOnly.enabled)
                Switch {
                    objectName: "idleSwitch"
                    checked: page.app.idleViewOnly.enabled
                    onToggled: page.app.idleViewOnly.choose(checked)
                }
            }
            SettingsTile {
                objectName: "lanTile"
                title: qsTr("Let devices on this network find me")
                subtitle: qsTr("While sharing, this device's name and code are visible to everyone on the same Wi-Fi. Off by default.")
                onClicked: page.app.lanDiscovery.choose(!page.app.lanDiscovery.enabled)
                Switch {
                    objectName: "lanSwitch"
                    checked: page.app.lanDiscovery.enabled
                    onToggled: page.app.lanDiscovery.choose(checked)
                }
            }

            // 5, 6. This device's code.
            SectionHeader { text: qsTr("My device code") }
            DeviceCodeTiles {
                app: page.app
                Layout.fillWidth: true
                onNotice: text => snack.show(text)
            }

            // 7, 8. Trusted controllers.
            SectionHeader { text: qsTr("Trusted devices") }
            Label {
                objectName: "trustedEmptyLabel"
                visible: trustedModel.count === 0
                text: qsTr("No trusted devices yet. Trusted devices only ever skip the consent dialog for View Only — never Guide or Full Control.")
                wrapMode: Text.Wrap
                opacity: 0.72
                Layout.fillWidth: true
                Layout.margins: 16
            }
            Repeater {
                model: trustedModel
                delegate: SettingsTile {
                    id: trustedTile
                    required property string deviceId
                    required property string label
                    required property string addedDate
                    required property int index
                    objectName: "trustedDevice" + index
                    hoverEnabled: false
                    iconSource: "qrc:/Quorvel/assets/icons/verified_user.svg"
                    title: label
                    subtitle: qsTr("Added %1").arg(addedDate)
                    ToolButton {
                        objectName: "revokeButton" + trustedTile.index
                        icon.source: "qrc:/Quorvel/assets/icons/delete.svg"
                        ToolTip.visible: hovered
                        ToolTip.text: qsTr("Revoke trust")
                        onClicked: trustedModel.revoke(trustedTile.deviceId)
                    }
                }
            }

            // 9 - 12. Privacy.
            SectionHeader { text: qsTr("Privacy") }
            SettingsTile {
                objectName: "privacyPolicyTile"
                iconSource: "qrc:/Quorvel/assets/icons/privacy.svg"
                title: qsTr("Privacy policy")
                onClicked: page.StackView.view.push(privacyComponent,
                                                    { theme: page.theme })
            }
            SettingsTile {
                objectName: "termsTile"
                iconSource: "qrc:/Quorvel/assets/icons/gavel.svg"
                title: qsTr("Terms of use")
                onClicked: links.open(DeveloperLinks.termsUrl)
            }
            SettingsTile {
                objectName: "deleteAllTile"
                iconSource: "qrc:/Quorvel/assets/icons/delete_forever.svg"
                title: qsTr("Delete all local data")
                subtitle: qsTr("Trusted devices, saved hosts and activity log")
                enabled: !settingsModel.deleting
                onClicked: deleteDialog.open()
            }

            // 13 - 16. About.
            SectionHeader { text: qsTr("About") }
            SettingsTile {
                hoverEnabled: false
                iconSource: "qrc:/Quorvel/assets/branding/quorvel_logo.png"
                tintIcon: false
                iconSize: 32
                title: "Quorvel"
                subtitle: qsTr("Developed by Velkarro")
            }
            SettingsTile {
                objectName: "websiteTile"
                iconSource: "qrc:/Quorvel/assets/icons/globe.svg"
                title: qsTr("Website")
                subtitle: DeveloperLinks.websiteHost
                onClicked: links.open(DeveloperLinks.website)
            }
            SettingsTile {
                objectName: "whatsAppTile"
                iconSource: "qrc:/Quorvel/assets/icons/chat.svg"
                title: "WhatsApp"
                subtitle: DeveloperLinks.phone
                onClicked: links.open(DeveloperLinks.chatUrl)
            }
        }
    }

    Dialog {
        id: deleteDialog
        objectName: "deleteAllDialog"
        anchors.centerIn: Overlay.overlay
        // From the window, not the page: the page's layout never feeds the dialog's size.
        width: Math.min(480, (Overlay.overlay ? Overlay.overlay.width : 512) - 32)
        modal: true
        title: qsTr("Delete all local data?")

        // Sized from the dialog's own width, so its height never feeds back into it.
        contentHeight: deleteDialogText.implicitHeight
        Label {
            id: deleteDialogText
            width: deleteDialog.availableWidth
            text: qsTr("This removes trusted devices, saved hosts and the activity log from this device. It can't be undone.")
            wrapMode: Text.Wrap
        }

        footer: DialogButtonBox {
            alignment: Qt.AlignRight
            Button {
                objectName: "deleteAllCancelButton"
                text: qsTr("Cancel")
                flat: true
                onClicked: deleteDialog.close()
            }
            Button {
                objectName: "deleteAllConfirmButton"
                text: qsTr("Delete")
                highlighted: true
                onClicked: {
                    deleteDialog.close()
                    settingsModel.deleteAllLocalData()
                }
            }
        }
    }
}
