import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Quorvel

// What the host allows a controller that asks to connect. ask() opens it with View Only
// selected; it closes only through its two buttons and reports decided() with
// AccessModeChoice.NoMode for Deny or the chosen mode.
Dialog {
    id: dialog
    objectName: "consentDialog"

    property int selection: AccessModeChoice.ViewOnly
    signal decided(int choice)

    component Option: RadioButton {
        id: option
        required property int choice
        required property string title
        required property string line

        text: title
        checked: dialog.selection === choice
        onClicked: dialog.selection = choice
        Layout.fillWidth: true

        contentItem: Column {
            leftPadding: option.indicator.width + option.spacing
            spacing: 2
            Label {
                text: option.title
                font.pixelSize: 16
                font.weight: Font.Medium
                width: option.availableWidth - option.indicator.width - option.spacing
                wrapMode: Text.Wrap
            }
            Label {
                text: option.line
                font.pixelSize: 13
                opacity: 0.75
                width: option.availableWidth - option.indicator.width - option.spacing
                wrapMode: Text.Wrap
            }
        }
    }

    function ask() {
        selection = AccessModeChoice.ViewOnly
        open()
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: Math.min(parent ? parent.width - 32 : 520, 520)
    modal: true
    focus: true
    closePolicy: Popup.NoAutoClose
    title: qsTr("Incoming connection request")

    contentItem: ColumnLayout {
        spacing: 8

        Label {
            text: qsTr("A controller wants to connect to this device. Choose what to allow:")
            wrapMode: Text.Wrap
            Layout.fillWidth: true
            Layout.bottomMargin: 4
        }

        // Written out rather than repeated: a model of translated texts would rebuild the
        // options on every language change.
        Option {
            objectName: "consentOptionViewOnly"
            choice: AccessModeChoice.ViewOnly
            title: qsTr("View Only")
            line: qsTr("Controller can see your screen only.")
        }
        Option {
            objectName: "consentOptionGuide"
            choice: AccessModeChoice.Guide
            title: qsTr("Guide")
            line: qsTr("Controller can see your screen and point, but cannot click or type.")
        }
        Option {
            objectName: "consentOptionFullControl"
            choice: AccessModeChoice.FullControl
            title: qsTr("Full Control")
            line: qsTr("Controller can see your screen and fully control mouse/keyboard.")
        }
    }

    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        Button {
            objectName: "consentDenyButton"
            text: qsTr("Deny")
            flat: true
            onClicked: {
                dialog.close()
                dialog.decided(AccessModeChoice.NoMode)
            }
        }
        Button {
            objectName: "consentAllowButton"
            text: qsTr("Allow")
            highlighted: true
            onClicked: {
                dialog.close()
                dialog.decided(dialog.selection)
            }
        }
    }
}
